/*
 * Paints the editor's small pictures with QPainter at run time instead of loading image files.
 * Each drawing function works on a 16-unit grid, and Painted scales the painter to the requested
 * pixel size so one drawing serves every size. NetworkImage puts a 16 and a 32 pixel version into
 * each icon so Qt can pick the sharper one.
 */
#include "editor/EditorArtwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace {

// The main window's palette: deep and light sea blue.
const QColor Deep{0x0B, 0x3D, 0x6B};
const QColor Sea{0x1F, 0x7A, 0xB8};
const QColor Foam{0xE8, 0xF4, 0xFB};
const QColor Screen{0x8F, 0xC8, 0xEE};
const QColor Steel{0x5A, 0x66, 0x72};

// Every coordinate below assumes this grid; a 32-pixel request scales by 2.
constexpr int ImageSize = 16;

QPixmap Painted(int size, const std::function<void(QPainter &)> &draw)
{
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, so everything outside the drawn shapes must be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 16-pixel grid and scaled.
    const double scale = size / double(ImageSize);
    // Example: size 24 gives scale 1.5, so a unit of the grid covers one and a half pixels.
    painter.scale(scale, scale);
    draw(painter);
    return pixmap;
}

// Draws a rounded screen in r with a stand below it: a stem 2 units long from the bottom centre
// and a 5-unit base 2.5 units below the screen; pen and brush stay changed for the caller.
void DrawMonitor(QPainter &p, const QRectF &r)
{
    p.setPen(QPen(Deep, 1));
    p.setBrush(Screen);
    p.drawRoundedRect(r, 1, 1);
    const double foot = r.center().x();
    p.drawLine(QPointF(foot, r.bottom()), QPointF(foot, r.bottom() + 2));
    p.drawLine(QPointF(foot - 2.5, r.bottom() + 2.5), QPointF(foot + 2.5, r.bottom() + 2.5));
}

void DrawNetwork(QPainter &p)
{
    // Half-unit coordinates put 1-unit lines on pixel centres at 16 pixels, so they stay sharp.
    const QRectF globe(1.5, 1.5, 13, 13);
    QLinearGradient gradient(globe.topLeft(), globe.bottomRight());
    gradient.setColorAt(0, Screen);
    gradient.setColorAt(1, Sea);
    p.setPen(QPen(Deep, 1));
    p.setBrush(gradient);
    p.drawEllipse(globe);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Foam, 0.9));
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
    p.drawLine(QPointF(2, 6), QPointF(14, 6));
    p.drawLine(QPointF(2, 10), QPointF(14, 10));
}

void DrawDomain(QPainter &p)
{
    // Three computers joined by a cable: a workgroup.
    p.setPen(QPen(Steel, 1));
    // The side monitors' bases land at y 14.5 on this cable, and the top monitor's stand ends at y
    // 8, where the vertical cable starts.
    p.drawLine(QPointF(3.5, 14.5), QPointF(12.5, 14.5));
    p.drawLine(QPointF(8, 8), QPointF(8, 14.5));
    DrawMonitor(p, QRectF(0.5, 7.5, 6, 4.5));
    DrawMonitor(p, QRectF(9.5, 7.5, 6, 4.5));
    DrawMonitor(p, QRectF(4.5, 0.5, 7, 5));
}

void DrawComputer(QPainter &p)
{
    // The screen fills most of the grid; a light bar then sits at its top left.
    DrawMonitor(p, QRectF(1.5, 1.5, 13, 9.5));
    p.setPen(Qt::NoPen);
    p.setBrush(Foam);
    p.drawRect(QRectF(3.5, 3.5, 5, 1.5));
}

void DrawNoServer(QPainter &p)
{
    const QColor red(0xC6, 0x28, 0x28);
    p.setPen(QPen(red, 2));
    p.setBrush(QColor(0xFF, 0xEB, 0xEE));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    // A stroke from lower left to upper right across the circle.
    p.drawLine(QPointF(4.2, 11.8), QPointF(11.8, 4.2));
}

void DrawServer(QPainter &p)
{
    // A server case with two drive bays and a green running light.
    QLinearGradient gradient(QPointF(3, 0), QPointF(13, 0));
    gradient.setColorAt(0, Sea);
    gradient.setColorAt(1, Deep);
    p.setPen(QPen(Deep, 1));
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(3.5, 0.5, 9, 15), 1.5, 1.5);
    p.setPen(QPen(Foam, 1));
    p.drawLine(QPointF(5, 3.5), QPointF(11, 3.5));
    p.drawLine(QPointF(5, 6.5), QPointF(11, 6.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3C, 0xD0, 0x5A));
    p.drawEllipse(QRectF(6.5, 10.5, 3, 3));
}

void DrawSymbolInCircle(QPainter &p, const QColor &fill, const QString &symbol)
{
    // darker(140) divides the fill's brightness by 1.4 for the outline.
    p.setPen(QPen(fill.darker(140), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(Qt::white);
    // Centred in the whole 16-unit square, matching the circle.
    p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, symbol);
}

} // namespace

QIcon NetworkImage(int index)
{
    // The order gives the indices of the header: 0 network to 4 server.
    static const std::function<void(QPainter &)> draw[] = {DrawNetwork, DrawDomain, DrawComputer,
                                                           DrawNoServer, DrawServer};
    // Example: -1 or 5 yields a null icon instead of an out-of-range read.
    if (index < 0 || index >= int(std::size(draw)))
        return QIcon();
    QIcon icon;
    for (const int size : {ImageSize, 2 * ImageSize})
        icon.addPixmap(Painted(size, draw[index]));
    return icon;
}

QPixmap UnknownElementMark(int size)
{
    // Only the one requested size is drawn, unlike NetworkImage.
    return Painted(size, [](QPainter &p) {
        DrawSymbolInCircle(p, QColor(0xF0, 0x8C, 0x00), QStringLiteral("?"));
    });
}

QPixmap BubblePicture(int size)
{
    return Painted(size, [](QPainter &p) { DrawSymbolInCircle(p, Sea, QStringLiteral("i")); });
}
