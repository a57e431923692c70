/*
 * Builds the program's single data store during static initialization. Its text reader points at
 * language.ini in the working directory of that moment, and ClearRunResults empties a run's result
 * columns after each run.
 */
#include "shell/CMatrix.h"

#include <QDir>

CMatrix theMatrix(QStringLiteral("Data/dane.txt"));

CMatrix::CMatrix(const QString& dataFileName_)
    : currentDir(QDir::currentPath()), languageFileName(QStringLiteral("language.ini")),
      dataFileName(dataFileName_) {
    languagePath = QStringLiteral("%1/%2").arg(currentDir, languageFileName);
    texts.SetFileName(languagePath);
}

CMatrix::~CMatrix() = default;

void CMatrix::ClearRunResults() {
    for (auto& row : RunResultTable) {
        for (int column = 3; column < ResultRecord::kColumns; ++column) {
            row[column].clear();
        }
    }
}
