// sarn-lcd-sample: writes the LCD configuration file that ships with the
// writer, for the meter types of our emulator. The build runs it to place
// SarnWrite.LCD beside the programs.
//
//   sarn-lcd-sample FILE

#include "ToolCommandLine.h"
#include "lcdfile.h"

#include <QCoreApplication>
#include <QStringList>

#include <initializer_list>

namespace {

struct TMenuDef
{
    int Menu;                          // position in the menu list
    std::initializer_list<int> Frames; // positions in the frame list
};

void Add(TLCDFile& f, const QString& name, std::initializer_list<TMenuDef> menus)
{
    TConfig& c = f.AddConfig(name);
    for (const TMenuDef& m : menus) {
        TMenu menu;
        menu.item = f.menus()[size_t(m.Menu)].get();
        for (int k : m.Frames)
            menu.frames.push_back(f.frames()[size_t(k)].get());
        c.menus.push_back(std::move(menu));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    TToolCommandLine cli(
        QStringLiteral("sarn-lcd-sample"),
        QStringLiteral("Usage: sarn-lcd-sample FILE\n"
                       "\n"
                       "Writes the sample LCD configuration file of SarnWrite (menus and frames "
                       "for\n"
                       "the meter types of sarn-meter-sim) to FILE, replacing it.\n"
                       "\n"
                       "Options:\n"
                       "  -h, --help    this text\n"
                       "  --version     the program's version\n"
                       "\n"
                       "\"--\" ends the options (for a file name that starts with \"-\").\n"
                       "\n") +
            ToolExitCodesHelp(false));
    if (const auto code = cli.Parse(app.arguments()))
        return *code;
    const QStringList args = cli.Parser().positionalArguments();
    if (args.size() != 1)
        return cli.UsageError(args.isEmpty() ? QStringLiteral("no FILE given")
                                             : QStringLiteral("one FILE only: %1").arg(args[1]));
    TLCDFile f;
    // Menus: id, code, name.
    f.AddMenu(1, 1, QStringLiteral("Энергия"));
    f.AddMenu(2, 2, QStringLiteral("Мощность"));
    f.AddMenu(3, 3, QStringLiteral("Сеть"));
    f.AddMenu(4, 4, QStringLiteral("Дата и время"));
    f.AddMenu(5, 5, QStringLiteral("Служебное"));
    // Frames: a running id, and the code the meter shows the frame by, which
    // counts within the frame's menu (the meter names a frame by its menu's
    // code and its own: menu 2, frame 1 is the active power).
    const struct
    {
        int Code;
        const char16_t* Name;
    } frames[] = {
        {1, u"Активная энергия, сумма"},     // 0, menu 1
        {2, u"Активная энергия, тариф 1"},   // 1
        {3, u"Активная энергия, тариф 2"},   // 2
        {4, u"Активная энергия, тариф 3"},   // 3
        {5, u"Активная энергия, тариф 4"},   // 4
        {6, u"Реактивная энергия +, сумма"}, // 5
        {7, u"Реактивная энергия -, сумма"}, // 6
        {1, u"Активная мощность"},           // 7, menu 2
        {2, u"Реактивная мощность"},         // 8
        {1, u"Напряжение"},                  // 9, menu 3
        {2, u"Ток"},                         // 10
        {3, u"Частота сети"},                // 11
        {1, u"Напряжение фаз L1, L2, L3"},   // 12
        {2, u"Ток фаз L1, L2, L3"},          // 13
        {1, u"Дата"},                        // 14, menu 4
        {2, u"Время"},                       // 15
        {1, u"Сетевой адрес"},               // 16, menu 5
        {2, u"Версия"},                      // 17
        {3, u"Температура"},                 // 18
    };
    int id = 1;
    for (const auto& frame : frames)
        f.AddFrame(id++, frame.Code, QString::fromUtf16(frame.Name));
    Add(f, QStringLiteral("SARNKT1"),
        {{0, {0, 1, 2, 3, 4}}, {1, {7}}, {2, {9, 10, 11}}, {3, {14, 15}}, {4, {16, 17}}});
    Add(f, QStringLiteral("SARNKT3"),
        {{0, {0, 1, 2, 3, 4, 5, 6}},
         {1, {7, 8}},
         {2, {12, 13, 11}},
         {3, {14, 15}},
         {4, {16, 17, 18}}});
    // The old three-phase model shows no reactive power and no temperature.
    Add(f, QStringLiteral("SARNKT348"),
        {{0, {0, 1, 2, 3, 4, 5, 6}}, {1, {7}}, {2, {12, 13, 11}}, {3, {14, 15}}, {4, {16, 17}}});
    QString error;
    if (!f.SaveToFile(args[0], error))
        return cli.Failure(error);
    return ExitOk;
}
