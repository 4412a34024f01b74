// Draws the project's images: the eight toolbar images (16 x 15), the five result icons
// (16 x 16, transparent background) and the application icon (SVG, and PNG at 16, 32, 48
// and 256). Run it with the output folder, res/images, after changing a picture:
//   build/bin/draw_images res/images
// The PNG files and the SVG it writes are committed; the build only packs them.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QColor kOutline(40, 40, 40);

// A failed write ends the whole run with status 1; images saved before it stay in the folder.
void Save(const QImage& image, const QString& dir, const QString& name) {
    const QString path = dir + "/" + name;
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "draw_images: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// One unit of `paint`'s coordinates is one pixel, so x.5 lies on a pixel's centre. A line of width
// 1 drawn there covers exactly one row or column and stays sharp under antialiasing, which is why
// most outlines use halves.
QImage Draw(int width, int height, const std::function<void(QPainter&)>& paint) {
    QImage image(width, height, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so this fill is what makes the untouched background
    // transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return image;
}

// The handle is drawn first and the lens over its inner end, which hides the round cap there. For
// centre (6.5, 6), radius 4.5 and scale 1 the handle runs from about (9.7, 9.2) to (13.2, 12.7).
// `scale` sets the pen widths and the handle's length, not the radius.
void MagnifyingGlass(QPainter& p, QPointF centre, double radius, double scale) {
    p.setPen(QPen(QColor(90, 60, 30), 2.6 * scale, Qt::SolidLine, Qt::RoundCap));
    // A unit vector pointing down and to the right, as y grows downwards.
    const QPointF dir(0.7071, 0.7071);
    p.drawLine(centre + dir * radius, centre + dir * (radius + 5.0 * scale));
    p.setPen(QPen(kOutline, 1.3 * scale));
    p.setBrush(QColor(190, 225, 255));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(Qt::white, 1.0 * scale));
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: this
    // highlight runs from 100 to 170 degrees, the lens's upper left.
    p.drawArc(
        QRectF(centre.x() - radius * 0.6, centre.y() - radius * 0.6, radius * 1.2, radius * 1.2),
        100 * 16, 70 * 16);
}

// `at` maps the drawing's own coordinates to the image, and each size and pen width is multiplied
// by `s` as well, so the same picture serves for both find buttons.
void Binoculars(QPainter& p, QPointF origin, double s) {
    auto at = [&](double x, double y) { return origin + QPointF(x * s, y * s); };
    p.setPen(QPen(Qt::black, 0.8 * s));
    p.setBrush(QColor(60, 60, 70));
    p.drawRect(QRectF(at(1.5, 1.5), QSizeF(3.5 * s, 6 * s)));
    p.drawRect(QRectF(at(9, 1.5), QSizeF(3.5 * s, 6 * s)));
    p.drawRect(QRectF(at(5, 4), QSizeF(4 * s, 2.5 * s)));
    p.setBrush(QColor(80, 80, 95));
    p.drawEllipse(at(3.3, 9.5), 3.2 * s, 3.2 * s);
    p.drawEllipse(at(10.7, 9.5), 3.2 * s, 3.2 * s);
    p.setBrush(QColor(140, 190, 240));
    p.setPen(Qt::NoPen);
    p.drawEllipse(at(3.3, 9.5), 1.6 * s, 1.6 * s);
    p.drawEllipse(at(10.7, 9.5), 1.6 * s, 1.6 * s);
}

// Needs an image 16 pixels high: the outline runs down to y = 15.5. The top right corner is cut
// off from (9.5, 0.5) to (13.5, 4.5), and the ear drawn afterwards turns the cut into a fold.
void Page(QPainter& p, const QBrush& fill, const QColor& outline) {
    QPainterPath page;
    page.moveTo(2.5, 0.5);
    page.lineTo(9.5, 0.5);
    page.lineTo(13.5, 4.5);
    page.lineTo(13.5, 15.5);
    page.lineTo(2.5, 15.5);
    page.closeSubpath();
    p.setPen(QPen(outline, 1.0));
    p.setBrush(fill);
    p.drawPath(page);
    QPainterPath ear;
    ear.moveTo(9.5, 0.5);
    ear.lineTo(9.5, 4.5);
    ear.lineTo(13.5, 4.5);
    // Filling treats an open path as closed, so the brush is turned off to leave just the two fold
    // lines.
    p.setBrush(Qt::NoBrush);
    p.drawPath(ear);
}

// The tab is the step in the upper edge, from y = 2.5 down to 4.5 between x = 5.5 and 7.5. The
// last line, at y = 6.5, marks off the folder's front.
void Folder(QPainter& p, const QBrush& fill, const QColor& outline) {
    QPainterPath folder;
    folder.moveTo(0.5, 2.5);
    folder.lineTo(5.5, 2.5);
    folder.lineTo(7.5, 4.5);
    folder.lineTo(15.5, 4.5);
    folder.lineTo(15.5, 14.5);
    folder.lineTo(0.5, 14.5);
    folder.closeSubpath();
    p.setPen(QPen(outline, 1.0));
    p.setBrush(fill);
    p.drawPath(folder);
    p.drawLine(QPointF(0.5, 6.5), QPointF(15.5, 6.5));
}

// The gaps in this dot pattern keep the transparent background, so the two missing-item icons look
// see-through beside the solid ones.
QBrush Ghost() {
    return QBrush(QColor(150, 150, 150), Qt::Dense4Pattern);
}

// The application icon, in a 256 x 256 frame: two fir trees and a magnifying glass across them.
struct Shape {
    // Tells how `points` is read. PaintIcon and WriteIconSvg each switch on it, so a new kind
    // needs a case in both.
    enum Kind { Polygon, Rect, Circle, Line } kind;
    std::vector<QPointF> points;  // polygon corners; rect/line: two corners; circle: centre
    // Read for circles only.
    double radius;
    // An invalid colour, as QColor() makes, means no fill.
    QColor fill;
    QColor stroke;
    // In units of the 256 frame; 0 means no outline.
    double strokeWidth;
};

// The one description of the icon, used for both the PNG files and the SVG so that they show the
// same picture. The order matters: later shapes cover earlier ones.
std::vector<Shape> IconShapes() {
    const QColor dark(20, 95, 35), light(120, 200, 70), trunk(110, 70, 35), edge(10, 50, 20);
    std::vector<Shape> shapes;
    // `cx` is the middle, `top` the tip, `w` and `h` the full size. The trunk takes the last tenth
    // of the height: the first tree's spans x 66.8 to 89.2 and y 216 to 238.
    auto tree = [&](double cx, double top, double w, double h, const QColor& green) {
        shapes.push_back({Shape::Rect,
                          {{cx - w * 0.08, top + h * 0.9}, {cx + w * 0.08, top + h}},
                          0,
                          trunk,
                          trunk,
                          0});
        // Tiers start a quarter of the height apart but are 0.4 of it tall, so each overlaps the
        // one above. For the first tree they start at y 18, 73 and 128, with half widths 35, 52.5
        // and 70; the last ends at 216, where the trunk begins.
        for (int tier = 0; tier < 3; ++tier) {
            const double y0 = top + tier * h * 0.25;
            const double half = w * (0.25 + 0.125 * tier);
            shapes.push_back({Shape::Polygon,
                              {{cx, y0}, {cx + half, y0 + h * 0.4}, {cx - half, y0 + h * 0.4}},
                              0,
                              green,
                              edge,
                              4});
        }
    };
    tree(78, 18, 140, 220, dark);
    tree(170, 40, 130, 200, light);
    // The handle starts about 53.7 from the lens's centre, inside its radius of 58, so the ring
    // drawn next covers the join.
    shapes.push_back({Shape::Line, {{176, 176}, {238, 238}}, 0, QColor(), QColor(90, 60, 30), 26});
    // Alpha 150 lets the trees show through the glass.
    shapes.push_back(
        {Shape::Circle, {{138, 138}}, 58, QColor(200, 230, 255, 150), QColor(50, 50, 55), 14});
    return shapes;
}

// Scaling the painter shrinks the strokes with the shapes: at size 16 the lens's ring of 14
// becomes 0.875 pixels wide.
void PaintIcon(QPainter& p, double size) {
    p.scale(size / 256.0, size / 256.0);
    for (const Shape& s : IconShapes()) {
        // The pen has to be turned off for width 0, because Qt draws a pen of width 0 as a line
        // one pixel wide.
        p.setPen(s.strokeWidth > 0
                     ? QPen(s.stroke, s.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                     : QPen(Qt::NoPen));
        p.setBrush(s.fill.isValid() ? QBrush(s.fill) : QBrush(Qt::NoBrush));
        switch (s.kind) {
            case Shape::Polygon:
                p.drawPolygon(s.points.data(), static_cast<int>(s.points.size()));
                break;
            case Shape::Rect:
                p.drawRect(QRectF(s.points[0], s.points[1]));
                break;
            case Shape::Circle:
                p.drawEllipse(s.points[0], s.radius, s.radius);
                break;
            case Shape::Line:
                p.drawLine(s.points[0], s.points[1]);
                break;
        }
    }
}

// Alpha is dropped here; WriteIconSvg writes it as a separate fill-opacity.
QString Rgb(const QColor& c) {
    return c.isValid() ? QString("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue())
                       : QString("none");
}

void WriteIconSvg(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "draw_images: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    // Declared after `file`, so it is destroyed first and flushes its buffer while the file is
    // still open.
    QTextStream out(&file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
           "viewBox=\"0 0 256 256\">\n";
    for (const Shape& s : IconShapes()) {
        QString style = QString("fill=\"%1\"").arg(Rgb(s.fill));
        // The lens's alpha of 150 is 150 / 255, written as 0.59.
        if (s.fill.isValid() && s.fill.alpha() != 255) {
            style += QString(" fill-opacity=\"%1\"").arg(s.fill.alphaF(), 0, 'f', 2);
        }
        if (s.strokeWidth > 0) {
            style += QString(
                         " stroke=\"%1\" stroke-width=\"%2\" stroke-linecap=\"round\" "
                         "stroke-linejoin=\"round\"")
                         .arg(Rgb(s.stroke))
                         .arg(s.strokeWidth);
        }
        switch (s.kind) {
            case Shape::Polygon: {
                QString pts;
                for (const QPointF& pt : s.points) {
                    pts += QString("%1,%2 ").arg(pt.x()).arg(pt.y());
                }
                out << "  <polygon points=\"" << pts.trimmed() << "\" " << style << "/>\n";
                break;
            }
            case Shape::Rect:
                // SVG wants a size instead of a second corner, so points[0] has to be the top left
                // one; a negative width or height is an error there.
                out << QString("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" ")
                           .arg(s.points[0].x())
                           .arg(s.points[0].y())
                           .arg(s.points[1].x() - s.points[0].x())
                           .arg(s.points[1].y() - s.points[0].y())
                    << style << "/>\n";
                break;
            case Shape::Circle:
                out << QString("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" ")
                           .arg(s.points[0].x())
                           .arg(s.points[0].y())
                           .arg(s.radius)
                    << style << "/>\n";
                break;
            case Shape::Line:
                out << QString("  <line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%4\" ")
                           .arg(s.points[0].x())
                           .arg(s.points[0].y())
                           .arg(s.points[1].x())
                           .arg(s.points[1].y())
                    << style << "/>\n";
                break;
        }
    }
    out << "</svg>\n";
}

// A pen 2 wide centred on x = 8 fills columns 7 and 8 exactly, and the foot centred on y = 13
// fills rows 12 and 13, so both stay sharp.
void DigitOne(QPainter& p) {
    p.setPen(QPen(QColor(0, 0, 140), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawLine(QPointF(8, 2), QPointF(8, 13));
    p.drawLine(QPointF(8, 2.5), QPointF(5, 5));
    p.drawLine(QPointF(5, 13), QPointF(11, 13));
}

void DigitTwo(QPainter& p) {
    p.setPen(QPen(QColor(0, 0, 140), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath two;
    two.moveTo(4.5, 5);
    // The curve does not reach its control points: its top lies at y = (5 + 3 * 1.5 + 3 * 1.5 + 5)
    // / 8 = 2.375, which leaves room for half the pen's width.
    two.cubicTo(4.5, 1.5, 11.5, 1.5, 11.5, 5);
    two.cubicTo(11.5, 7.5, 7, 9.5, 4.5, 13);
    two.lineTo(12, 13);
    p.drawPath(two);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the application object is made, which is when Qt picks its platform
    // plugin. Offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object has taken the options Qt itself understands out of
    // argc.
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_images OUTPUT_DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // An existing folder is fine too. If it cannot be made, the first Save reports the failure and
    // ends the run.
    QDir().mkpath(dir);

    // Toolbar, 16 x 15, in button order.
    Save(Draw(16, 15,
              [](QPainter& p) {
                  MagnifyingGlass(p, {6.5, 6}, 4.5, 1.0);
              }),
         dir, "tb_compare.png");
    Save(Draw(16, 15,
              [](QPainter& p) {
                  p.setPen(QPen(QColor(10, 20, 60), 1.0));
                  p.setBrush(QColor(40, 70, 160));
                  p.drawRect(QRectF(1.5, 0.5, 13, 14));
                  p.setBrush(QColor(200, 200, 210));
                  p.drawRect(QRectF(4.5, 0.5, 7, 4.5));
                  p.setBrush(QColor(40, 70, 160));
                  p.drawRect(QRectF(9, 1.5, 1.5, 2.5));
                  p.setBrush(Qt::white);
                  p.drawRect(QRectF(3.5, 7.5, 9, 7));
              }),
         dir, "tb_save.png");
    Save(Draw(16, 15,
              [](QPainter& p) {
                  p.setPen(QPen(QColor(210, 20, 20), 3.0, Qt::SolidLine, Qt::RoundCap));
                  p.drawLine(QPointF(3, 2.5), QPointF(13, 12.5));
                  p.drawLine(QPointF(13, 2.5), QPointF(3, 12.5));
              }),
         dir, "tb_clear.png");
    Save(Draw(16, 15,
              [](QPainter& p) {
                  p.setPen(QPen(QColor(90, 90, 100), 3.0, Qt::SolidLine, Qt::RoundCap));
                  p.drawLine(QPointF(2.5, 12.5), QPointF(9, 6));
                  p.setPen(Qt::NoPen);
                  p.setBrush(QColor(90, 90, 100));
                  p.drawEllipse(QPointF(10.5, 4.5), 4, 4);
                  // Clear makes the covered pixels transparent whatever the brush's colour, which
                  // cuts a notch into the top of the round head.
                  p.setCompositionMode(QPainter::CompositionMode_Clear);
                  p.setBrush(Qt::black);
                  p.drawRect(QRectF(10, 0, 3.5, 4.5));
              }),
         dir, "tb_options.png");
    Save(Draw(16, 15, DigitOne), dir, "tb_path_one.png");
    Save(Draw(16, 15, DigitTwo), dir, "tb_path_two.png");
    Save(Draw(16, 15, [](QPainter& p) { Binoculars(p, {1, 0.5}, 1.0); }), dir, "tb_find.png");
    Save(Draw(16, 15,
              [](QPainter& p) {
                  Binoculars(p, {0, 0}, 0.62);
                  p.setPen(Qt::NoPen);
                  p.setBrush(QColor(0, 0, 140));
                  // The dots end at x = 12 and the arrowhead begins at 12.5, forming a dotted
                  // arrow below the small binoculars, which end near y = 8.
                  for (double x : {3.0, 5.5, 8.0, 10.5}) {
                      p.drawRect(QRectF(x, 11.5, 1.5, 1.5));
                  }
                  const QPointF head[] = {{12.5, 9}, {15.5, 12.25}, {12.5, 15}};
                  p.drawPolygon(head, 3);
              }),
         dir, "tb_find_next.png");

    // Result icons, 16 x 16, in icon-index order.
    const QColor folderEdge(150, 110, 0), pageEdge(90, 90, 90), ghostEdge(140, 140, 140);
    // The names of these five files have to match kIconFiles in results/CResultModel.cpp.
    Save(Draw(16, 16, [&](QPainter& p) { Folder(p, QColor(250, 215, 80), folderEdge); }), dir,
         "icon_dir.png");
    Save(Draw(16, 16, [&](QPainter& p) { Folder(p, Ghost(), ghostEdge); }), dir,
         "icon_dir_missing.png");
    Save(Draw(16, 16, [&](QPainter& p) { Page(p, Qt::white, pageEdge); }), dir, "icon_file.png");
    Save(Draw(16, 16,
              [&](QPainter& p) {
                  Page(p, Qt::white, pageEdge);
                  p.setPen(Qt::NoPen);
                  p.setBrush(QColor(220, 0, 0));
                  // The bar and the dot below it form an exclamation mark on the page.
                  p.drawRect(QRectF(6.5, 4, 3, 7));
                  p.drawRect(QRectF(6.5, 12, 3, 2.5));
              }),
         dir, "icon_file_busy.png");
    Save(Draw(16, 16, [&](QPainter& p) { Page(p, Ghost(), ghostEdge); }), dir,
         "icon_file_missing.png");

    // Application icon.
    WriteIconSvg(dir + "/brindlemark.svg");
    // Each size is painted afresh from the shapes, not reduced from the largest image.
    for (int size : {16, 32, 48, 256}) {
        Save(Draw(size, size, [size](QPainter& p) { PaintIcon(p, size); }), dir,
             QString("brindlemark_%1.png").arg(size));
    }
    return 0;
}
