#pragma once

#include <QIcon>
#include <QPixmap>

namespace platform {

// The program's icons and pictures by resource number, drawn by the program itself.
QIcon ProgramIcon(int iconId);
QPixmap ProgramBitmap(int bitmapId, const QSize& size);

} // namespace platform
