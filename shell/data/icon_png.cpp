// Build-time converter: turns a hand-drawn XPM icon, or the scalable SVG at a given size, into the PNG the hicolor icon theme wants.
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

namespace {

// A hand-drawn pixel icon is taken as it is: it must already be of the size its theme folder promises.
QImage FromXpm(const char* program, const char* input, int size) {
    QImage image(QString::fromLocal8Bit(input), "XPM");
    if (image.isNull()) {
        std::fprintf(stderr, "%s: cannot read %s as XPM\n", program, input);
        return {};
    }
    // A theme directory promises one size; a drawing of another size would be scaled blurrily by every desktop.
    if (image.width() != size || image.height() != size) {
        std::fprintf(stderr, "%s: %s is %dx%d, not %dx%d\n", program, input, image.width(), image.height(), size,
                     size);
        return {};
    }
    // Keeps the transparent background as real alpha rather than a palette colour key.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The large sizes are drawn from the vector icon, so a software centre's big tile is sharp.
QImage FromSvg(const char* program, const char* input, int size) {
    QSvgRenderer renderer(QString::fromLocal8Bit(input));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: cannot read %s as SVG\n", program, input);
        return {};
    }
    // A drawing that is not square would be stretched to fill the square a theme size is.
    const QSize drawn = renderer.defaultSize();
    if (drawn.width() != drawn.height()) {
        std::fprintf(stderr, "%s: %s is %dx%d, not square\n", program, input, drawn.width(), drawn.height());
        return {};
    }
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s INPUT.xpm|INPUT.svg OUTPUT.png SIZE\n", argv[0]);
        return 2;
    }
    const QString input = QString::fromLocal8Bit(argv[1]);
    bool sized = false;
    const int size = QString::fromLatin1(argv[3]).toInt(&sized);
    if (!sized || size <= 0) {
        std::fprintf(stderr, "%s: %s is not a size in pixels\n", argv[0], argv[3]);
        return 2;
    }

    const QImage image =
        input.endsWith(QLatin1String(".svg")) ? FromSvg(argv[0], argv[1], size) : FromXpm(argv[0], argv[1], size);
    if (image.isNull()) return 1;
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
