// The pictures of the shared actions and of the programs: our own drawings,
// or the theme's icon where the desktop has one.

#include "Icons.h"
#include "about.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

namespace {

// How many pixels of a picture are painted at all.
int Drawn(const QImage& image)
{
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += qAlpha(image.pixel(x, y)) > 0;
    return drawn;
}

TEST(Icons, TheSharedActionsAreDrawingsOfOurOwn)
{
    // The actions both windows have.
    const QStringList names = {
        QStringLiteral("new"),     QStringLiteral("open"),       QStringLiteral("save"),
        QStringLiteral("save-as"), QStringLiteral("exit"),       QStringLiteral("connection"),
        QStringLiteral("connect"), QStringLiteral("disconnect"), QStringLiteral("copy"),
        QStringLiteral("clear"),   QStringLiteral("about"),      QStringLiteral("password"),
    };
    for (const QString& name : names) {
        const QString file = QStringLiteral(":/icons/%1.svg").arg(name);
        ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
        // No theme in the test: ours, at any size.
        const QIcon icon = ActionIcon(name, QStringLiteral("sarn-no-such-theme-icon"));
        for (const int size : {16, 32, 64}) {
            const QImage image = icon.pixmap(size).toImage();
            EXPECT_EQ(image.width(), size) << file.toStdString();
            EXPECT_GT(Drawn(image), size * size / 10) << file.toStdString() << " at " << size;
        }
    }
}

TEST(Icons, TheThemesIconComesFirstWhereItHasOne)
{
    const QString previous = QIcon::themeName();
    // A theme of one icon, made for the test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkpath(QStringLiteral("sarntest/16x16/actions"));
    QFile index(dir.filePath(QStringLiteral("sarntest/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=sarntest\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.filePath(QStringLiteral("sarntest/16x16/actions/document-new.png"))));
    QIcon::setThemeSearchPaths({dir.path()});
    QIcon::setThemeName(QStringLiteral("sarntest"));

    const QImage themed = ActionIcon(QStringLiteral("new"), QStringLiteral("document-new"))
                              .pixmap(16)
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(QColor(themed.pixel(8, 8)), QColor(Qt::red));
    const QImage ours = ActionIcon(QStringLiteral("new"), QStringLiteral("sarn-missing"))
                            .pixmap(16)
                            .toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_NE(ours, themed);
    EXPECT_GT(Drawn(ours), 16);
    QIcon::setThemeName(previous);
}

TEST(Icons, TheProgramsPicturesDrawAtEverySize)
{
    for (const TAboutProgram program : {TAboutProgram::Reader, TAboutProgram::Writer})
        for (const int size : {32, 128, 256}) {
            const QImage image = ProgramPicture(program, size).toImage();
            ASSERT_EQ(image.width(), size);
            EXPECT_GT(Drawn(image), size * size / 2) << size;
        }
    // The two programs are told apart by their pictures.
    EXPECT_NE(ProgramPicture(TAboutProgram::Reader).toImage(),
              ProgramPicture(TAboutProgram::Writer).toImage());
}

} // namespace
