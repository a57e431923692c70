#pragma once

// The C library's printf as the reference for the fixed-width report lines.

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

namespace reporttest {

namespace detail {
template <std::size_t... I>
int CallSwprintf(wchar_t* buffer, std::size_t size, const wchar_t* format,
                 const std::vector<std::wstring>& values, std::index_sequence<I...>) {
    return std::swprintf(buffer, size, format, values[I].c_str()...);
}
} // namespace detail

// `format` with "%W.Ps" conversions filled with `args` by the C library (wide, so that a
// precision counts characters, not bytes). Up to 32 values.
inline QString Printf(const QString& format, const QStringList& args) {
    QString wide = format;
    wide.replace(QRegularExpression(QStringLiteral("%(\\d*(?:\\.\\d+)?)s")),
                 QStringLiteral("%\\1ls"));
    std::vector<std::wstring> values(32);
    for (qsizetype i = 0; i < args.size() && i < 32; ++i) {
        values[static_cast<std::size_t>(i)] = args[i].toStdWString();
    }
    std::vector<wchar_t> buffer(1 << 16);
    const std::wstring wideFormat = wide.toStdWString();
    const int n = detail::CallSwprintf(buffer.data(), buffer.size(), wideFormat.c_str(), values,
                                       std::make_index_sequence<32>{});
    return n < 0 ? QStringLiteral("<printf failed>") : QString::fromWCharArray(buffer.data(), n);
}

} // namespace reporttest
