/*
 * Paints the program's icons and pictures in code instead of loading them. A table maps each
 * resource number to a shape and a greyed flag. DrawIconPixmap looks the number up and paints that
 * shape, antialiased, on a transparent square. ProgramIcon gathers four sizes of it into one icon.
 * A number missing from the table gives a grey tile that shows the number itself. ProgramBitmap
 * draws the program name on a gradient tile and, for number 180, puts the program icon above it.
 */
#include "platform/Icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace platform {

namespace {

// The shapes an icon number can map to; Generic is the fallback for numbers absent from kIcons.
enum class Glyph {
    Program,
    Info,
    Help,
    Exit,
    Start,
    Stop,
    Read,
    Write,
    Clear,
    Sheet,
    GreenLight,
    RedLight,
    Dial,
    HangUp,
    Generic,
};

struct IconEntry {
    int id;
    Glyph glyph;
    bool disabled; // drawn grey: the look of an unusable button
};

// Most shapes appear twice under different numbers, once normal and once greyed: 217 and 229 both
// draw the Start triangle, the second in grey.
constexpr IconEntry kIcons[] = {
    {128, Glyph::Program, false}, {214, Glyph::Info, false},       {215, Glyph::Help, false},
    {216, Glyph::Exit, false},    {217, Glyph::Start, false},      {229, Glyph::Start, true},
    {218, Glyph::Stop, false},    {232, Glyph::Stop, true},        {222, Glyph::Read, false},
    {241, Glyph::Read, true},     {223, Glyph::Write, false},      {242, Glyph::Write, true},
    {224, Glyph::Clear, false},   {239, Glyph::Clear, true},       {234, Glyph::Sheet, false},
    {243, Glyph::Sheet, true},    {141, Glyph::GreenLight, false}, {142, Glyph::RedLight, false},
    {213, Glyph::Dial, false},    {207, Glyph::HangUp, false},
};

// Replaces any hue with one fixed grey, so every greyed glyph has the same colour whatever its
// normal one.
QColor Tint(QColor color, bool disabled) {
    return disabled ? QColor(160, 160, 160) : color;
}

void DrawCircleLetter(QPainter& p, const QRectF& r, QColor color, const QString& letter) {
    p.setBrush(color);
    p.setPen(color.darker(130));
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
    QFont font = p.font();
    font.setBold(true);
    // The letter is 65% of the square's height: 13 px in a 20 px icon.
    font.setPixelSize(static_cast<int>(r.height() * 0.65));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, letter);
}

// Every shape is laid out as fractions of r's width and height, so one routine serves all pixmap
// sizes; id is read only by the Generic tile.
void DrawGlyph(QPainter& p, Glyph glyph, bool disabled, int id, const QRectF& r) {
    const qreal w = r.width();
    const qreal h = r.height();
    switch (glyph) {
    case Glyph::Program: {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(255, 170, 60));
        g.setColorAt(1, QColor(200, 40, 30));
        p.setBrush(g);
        p.setPen(QColor(120, 20, 10));
        QPainterPath drop;
        // Two cubic curves, from the top centre round the right side to the bottom centre and back
        // round the left, form a drop.
        drop.moveTo(r.center().x(), r.top() + 1);
        drop.cubicTo(r.right() - 2, r.top() + h * 0.5, r.right() - 2, r.bottom() - 1,
                     r.center().x(), r.bottom() - 1);
        drop.cubicTo(r.left() + 2, r.bottom() - 1, r.left() + 2, r.top() + h * 0.5, r.center().x(),
                     r.top() + 1);
        p.drawPath(drop);
        break;
    }
    case Glyph::Info:
        DrawCircleLetter(p, r, Tint(QColor(40, 100, 200), disabled), QStringLiteral("i"));
        break;
    case Glyph::Help:
        DrawCircleLetter(p, r, Tint(QColor(40, 100, 200), disabled), QStringLiteral("?"));
        break;
    case Glyph::Exit: {
        const QColor c = Tint(QColor(200, 40, 30), disabled);
        // The pen width is 14% of the side, 2.8 px at 20 px; round caps soften the ends of the
        // cross.
        p.setPen(QPen(c, w * 0.14, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.left() + w * 0.25, r.top() + h * 0.25),
                   QPointF(r.right() - w * 0.25, r.bottom() - h * 0.25));
        p.drawLine(QPointF(r.right() - w * 0.25, r.top() + h * 0.25),
                   QPointF(r.left() + w * 0.25, r.bottom() - h * 0.25));
        break;
    }
    case Glyph::Start: {
        const QColor c = Tint(QColor(30, 160, 60), disabled);
        p.setBrush(c);
        p.setPen(c.darker(130));
        const QPointF points[] = {{r.left() + w * 0.25, r.top() + h * 0.15},
                                  {r.right() - w * 0.15, r.center().y()},
                                  {r.left() + w * 0.25, r.bottom() - h * 0.15}};
        p.drawPolygon(points, 3);
        break;
    }
    case Glyph::Stop: {
        const QColor c = Tint(QColor(200, 40, 30), disabled);
        p.setBrush(c);
        p.setPen(c.darker(130));
        p.drawRoundedRect(r.adjusted(w * 0.2, h * 0.2, -w * 0.2, -h * 0.2), 2, 2);
        break;
    }
    case Glyph::Read:
    case Glyph::Write: {
        const QColor c =
            Tint(glyph == Glyph::Read ? QColor(30, 140, 60) : QColor(40, 100, 200), disabled);
        p.setBrush(c);
        p.setPen(c.darker(130));
        const qreal top = r.top() + h * 0.12;
        const qreal bottom = r.bottom() - h * 0.12;
        // One seven-point arrow serves both shapes: Read puts the tip at the bottom and the shaft
        // at the top, and Write swaps them. At 20 px, Read runs from 2.4 to 17.6 with the head
        // starting at 11, while Write's head starts at 9.
        const qreal tip = glyph == Glyph::Read ? bottom : top;
        const qreal base = glyph == Glyph::Read ? top : bottom;
        const qreal mid = glyph == Glyph::Read ? r.top() + h * 0.55 : r.top() + h * 0.45;
        const QPointF points[] = {{r.left() + w * 0.38, base}, {r.right() - w * 0.38, base},
                                  {r.right() - w * 0.38, mid}, {r.right() - w * 0.15, mid},
                                  {r.center().x(), tip},       {r.left() + w * 0.15, mid},
                                  {r.left() + w * 0.38, mid}};
        p.drawPolygon(points, 7);
        break;
    }
    case Glyph::Clear: {
        const QColor c = Tint(QColor(230, 130, 20), disabled);
        p.setPen(QPen(c.darker(120), w * 0.1));
        p.setBrush(c);
        // The filled box covers the lower part of the square, and a thick line rises from its
        // middle to the top.
        p.drawRect(r.adjusted(w * 0.2, h * 0.5, -w * 0.2, -h * 0.1));
        p.drawLine(QPointF(r.center().x(), r.top() + h * 0.1),
                   QPointF(r.center().x(), r.top() + h * 0.5));
        break;
    }
    case Glyph::Sheet: {
        const QColor c = Tint(QColor(30, 130, 70), disabled);
        p.setBrush(Qt::white);
        p.setPen(QPen(c, 1.2));
        const QRectF sheet = r.adjusted(w * 0.12, h * 0.12, -w * 0.12, -h * 0.12);
        p.drawRect(sheet);
        // With i set to 1 and then 2, two lines are drawn each way, splitting the sheet into a 3×3
        // grid.
        for (int i = 1; i < 3; ++i) {
            p.drawLine(QPointF(sheet.left(), sheet.top() + sheet.height() * i / 3),
                       QPointF(sheet.right(), sheet.top() + sheet.height() * i / 3));
            p.drawLine(QPointF(sheet.left() + sheet.width() * i / 3, sheet.top()),
                       QPointF(sheet.left() + sheet.width() * i / 3, sheet.bottom()));
        }
        break;
    }
    case Glyph::GreenLight:
    case Glyph::RedLight: {
        const QColor c = glyph == Glyph::GreenLight ? QColor(40, 190, 60) : QColor(210, 40, 30);
        p.setBrush(c);
        p.setPen(c.darker(140));
        p.drawEllipse(r.adjusted(w * 0.15, h * 0.15, -w * 0.15, -h * 0.15));
        break;
    }
    case Glyph::Dial:
    case Glyph::HangUp: {
        // A handset: lifted and green to dial, laid down and red to hang up.
        const QColor c = glyph == Glyph::Dial ? QColor(30, 150, 60) : QColor(200, 40, 30);
        // Translate and rotate change the painter's transform; restore puts it back so that
        // nothing drawn later is shifted or turned.
        p.save();
        p.translate(r.center());
        p.rotate(glyph == Glyph::Dial ? -30 : 0);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // After the translate, the origin is at the centre: the bar is 84% of the width and 24% of
        // the height, so at 20 px hw is 8.4 and hh is 2.4.
        const qreal hw = w * 0.42;
        const qreal hh = h * 0.12;
        p.drawRoundedRect(QRectF(-hw, -hh, 2 * hw, 2 * hh), hh, hh);
        // The two circles, each 2.6·hh across (6.24 px at 20 px), sit at mirrored positions over
        // the bar's two ends.
        p.drawEllipse(QRectF(-hw - hh * 0.4, -hh * 1.8, hh * 2.6, hh * 2.6));
        p.drawEllipse(QRectF(hw - hh * 2.2, -hh * 1.8, hh * 2.6, hh * 2.6));
        p.restore();
        break;
    }
    case Glyph::Generic: {
        p.setBrush(QColor(225, 225, 225));
        p.setPen(QColor(120, 120, 120));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
        QFont font = p.font();
        // The number is drawn at 40% of the tile's height, 8 px at 20 px.
        font.setPixelSize(static_cast<int>(h * 0.4));
        p.setFont(font);
        p.drawText(r, Qt::AlignCenter, QString::number(id));
        break;
    }
    }
}

QPixmap DrawIconPixmap(int iconId, int size) {
    Glyph glyph = Glyph::Generic;
    bool disabled = false;
    // The loop does not break, so the last matching entry wins; an unlisted number keeps Generic
    // and is not greyed.
    for (const auto& entry : kIcons) {
        if (entry.id == iconId) {
            glyph = entry.glyph;
            disabled = entry.disabled;
        }
    }
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined, so it is cleared to transparent to let the background
    // show around the shape.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawGlyph(p, glyph, disabled, iconId, QRectF(0, 0, size, size));
    return pixmap;
}

} // namespace

QIcon ProgramIcon(int iconId) {
    QIcon icon;
    // Four sizes let QIcon pick the nearest one for each display size; IconButton shows the 20 px
    // one.
    for (int size : {16, 20, 32, 48}) {
        icon.addPixmap(DrawIconPixmap(iconId, size));
    }
    return icon;
}

QPixmap ProgramBitmap(int bitmapId, const QSize& size) {
    // Expanding to at least 1×1 keeps a zero or negative size from giving a null pixmap: QSize(0,
    // 30) becomes 1×30.
    QPixmap pixmap(size.expandedTo(QSize(1, 1)));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF(0, 0), QSizeF(pixmap.size()));
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(250, 235, 215));
    g.setColorAt(1, QColor(235, 120, 60));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, 4, 4);
    p.setPen(QColor(90, 30, 10));
    QFont font = p.font();
    font.setBold(true);
    if (bitmapId == 180) {
        // The About picture: the program icon over the name, upright.
        const qreal side = std::min(r.width(), r.height()) * 0.6;
        p.drawPixmap(QPointF(r.center().x() - side / 2, r.top() + side * 0.3),
                     DrawIconPixmap(128, static_cast<int>(side)));
        font.setPixelSize(std::max(8, static_cast<int>(r.width() / 6)));
        p.setFont(font);
        p.drawText(r.adjusted(0, r.height() * 0.6, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("Habitra"));
    } else {
        // Otherwise the name fills 60% of the height, but never less than 8 px: at 24 px high,
        // 14.4 truncates to 14.
        font.setPixelSize(std::max(8, static_cast<int>(r.height() * 0.6)));
        p.setFont(font);
        p.drawText(r, Qt::AlignCenter, QStringLiteral("Habitra"));
    }
    return pixmap;
}

} // namespace platform
