// The one main() of the test programs.
//
// The machine stays out of the tests: the home folder, the settings, data, state,
// cache and runtime folders, the system's data and settings folders and the fonts
// all point into one temporary folder (SARN_TEST_ROOT) for the test and every
// program it starts, and a guard fails a test that changes a file in the user's
// real folders of our programs, in the installed data or beside the programs.
// Windows are drawn offscreen, with the DejaVu fonts only; the locales the tests
// ask for must be there (scripts/setup generates them).
//
// The Qt application is the one the tests about to run need: each test source is
// listed in gSarnTestKinds (made by the build) with its application (0 core, 1 GUI,
// 2 widgets) and whether it runs on a Russian system, so that the texts checked
// are the built-in ones and no English language file is chosen. A run of tests of
// different kinds (a whole program run by hand) runs each kind in a process of its
// own.

#include "TestGuard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct TSarnTestKind
{
    const char* File; // a test source, relative to tests/; empty: every test
    int App;
    bool Russian;
};
// Made by the build for each test program; the last entry has File == nullptr.
extern const TSarnTestKind gSarnTestKinds[];

namespace {

// The locales the tests run the programs in.
const char* const kLocales[] = {"ru_RU.UTF-8", "en_US.UTF-8", "de_DE.UTF-8"};
// The fonts of the windows drawn offscreen: fonts-dejavu-core, installed by scripts/setup.
const char kFontFolder[] = "/usr/share/fonts/truetype/dejavu";

[[noreturn]] void Refuse(const std::string& message)
{
    std::fprintf(stderr, "test: %s\n", message.c_str());
    std::exit(1);
}

void Put(const char* name, const QString& value)
{
    qputenv(name, QFile::encodeName(value));
}

QString MakeFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        Refuse("cannot make the folder " + path.toStdString());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The user's real home, also in a test program started by another one.
QString RealHome()
{
    const QByteArray saved = qgetenv("SARN_TEST_REAL_HOME");
    if (!saved.isEmpty())
        return QFile::decodeName(saved);
    const QString home = QDir::homePath();
    qputenv("SARN_TEST_REAL_HOME", QFile::encodeName(home));
    return home;
}

// A fontconfig setup that knows the DejaVu fonts and nothing else, whatever the
// machine has installed, with its cache in the sandbox.
void PrivateFonts(const QString& root)
{
    for (const char* file : {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"})
        if (!QFileInfo::exists(QString::fromLatin1(kFontFolder) + u'/' + QLatin1String(file)))
            Refuse(std::string("the tests draw with ") + kFontFolder + "/" + file +
                   ", which is missing (package fonts-dejavu-core; scripts/setup installs it)");
    const QString conf = root + QStringLiteral("/fonts.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly))
        Refuse("cannot write " + conf.toStdString());
    f.write(QStringLiteral(
                "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                "<fontconfig>\n  <dir>%1</dir>\n  <cachedir>%2</cachedir>\n"
                "  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n"
                "  <alias><family>serif</family><prefer><family>DejaVu Serif</family></prefer></alias>\n"
                "  <alias><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>\n"
                "</fontconfig>\n")
                .arg(QLatin1String(kFontFolder), MakeFolder(root + QStringLiteral("/fontconfig")))
                .toUtf8());
    f.close();
    Put("FONTCONFIG_FILE", conf);
    qunsetenv("FONTCONFIG_PATH");
}

// Every folder found by the environment, inside root.
void Sandbox(const QString& root)
{
    const QString home = MakeFolder(root + QStringLiteral("/home"));
    Put("HOME", home);
    Put("XDG_CONFIG_HOME", MakeFolder(home + QStringLiteral("/.config")));
    Put("XDG_DATA_HOME", MakeFolder(home + QStringLiteral("/.local/share")));
    Put("XDG_STATE_HOME", MakeFolder(home + QStringLiteral("/.local/state")));
    Put("XDG_CACHE_HOME", MakeFolder(home + QStringLiteral("/.cache")));
    Put("XDG_RUNTIME_DIR", MakeFolder(root + QStringLiteral("/runtime")));
    Put("XDG_DATA_DIRS", MakeFolder(root + QStringLiteral("/usr/share")));
    Put("XDG_CONFIG_DIRS", MakeFolder(root + QStringLiteral("/etc/xdg")));
    Put("SARN_TEST_ROOT", root);
    PrivateFonts(root);
}

void CheckLocales()
{
    for (const char* name : kLocales) {
        locale_t l = newlocale(LC_ALL_MASK, name, locale_t(0));
        if (!l)
            Refuse(std::string("the locale ") + name +
                   " is not generated; the tests run the programs in it (scripts/setup "
                   "generates it: package locales, locale-gen)");
        freelocale(l);
    }
}

// The user's folders of our programs, the installed data and the programs' own folder.
void WatchMachine(sarn_test::TFolderGuard& guard, const QString& realHome)
{
    const QStringList ours{QStringLiteral("*sarn*"), QStringLiteral("*.sbd"), QStringLiteral("*.sbn"),
                           QStringLiteral("*.lcd"), QStringLiteral("*.log")};
    guard.Watch(realHome, false, ours);
    guard.Watch(realHome + QStringLiteral("/.config/BRAVIK"), true);
    guard.Watch(realHome + QStringLiteral("/.local/share/sarn"), true);
    guard.Watch(realHome + QStringLiteral("/.local/state/sarn"), true);
    guard.Watch(realHome + QStringLiteral("/Documents"), false, ours);
    guard.Watch(QStringLiteral("/usr/share/sarn"), true);
    guard.Watch(QStringLiteral("/usr/local/share/sarn"), true);
    guard.Watch(QCoreApplication::applicationDirPath(), false);
}

// Every folder where the programs look for data, settings and logs lies in the sandbox.
void CheckFolders(const QString& root)
{
    using L = QStandardPaths;
    for (L::StandardLocation kind : {L::GenericDataLocation, L::AppDataLocation, L::GenericConfigLocation,
                                     L::AppConfigLocation,
                                     L::GenericCacheLocation, L::DocumentsLocation, L::RuntimeLocation,
                                     L::FontsLocation})
        for (const QString& dir : QStandardPaths::standardLocations(kind))
            if (!dir.startsWith(root + u'/'))
                Refuse("a test would find files in " + dir.toStdString() +
                       ", outside its temporary folder " + root.toStdString());
}

// gtest's filter: positive patterns, then after '-' negative ones, ':' between them.
bool Glob(const char* pattern, const char* name)
{
    for (;; ++pattern, ++name) {
        if (*pattern == '*') {
            for (const char* n = name;; ++n) {
                if (Glob(pattern + 1, n))
                    return true;
                if (!*n)
                    return false;
            }
        }
        if (!*pattern)
            return !*name;
        if (!*name || (*pattern != '?' && *pattern != *name))
            return false;
    }
}

bool AnyOf(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    for (;;) {
        const size_t end = patterns.find(':', start);
        const std::string one = patterns.substr(start, end == std::string::npos ? end : end - start);
        if (Glob(one.c_str(), name.c_str()))
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

bool Selected(const std::string& filter, const std::string& name)
{
    const size_t dash = filter.find('-');
    std::string positive = filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? std::string() : filter.substr(dash + 1);
    if (positive.empty())
        positive = "*";
    return AnyOf(positive, name) && !(dash != std::string::npos && AnyOf(negative, name));
}

struct TKind
{
    int App = 0;
    bool Russian = false;
    bool operator<(const TKind& o) const { return App != o.App ? App < o.App : Russian < o.Russian; }
};

TKind KindOf(const char* file)
{
    const std::string path = file ? file : "";
    for (const TSarnTestKind* k = gSarnTestKinds; k->File; ++k) {
        const std::string source = k->File;
        if (source.empty() || path == source ||
            (path.size() > source.size() && path.compare(path.size() - source.size(), source.size(), source) == 0 &&
             path[path.size() - source.size() - 1] == '/'))
            return {k->App, k->Russian};
    }
    return {};
}

// The tests this run selects, by the kind of application they need.
std::map<TKind, std::vector<std::string>> SelectedByKind()
{
    std::map<TKind, std::vector<std::string>> kinds;
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool disabled = GTEST_FLAG_GET(also_run_disabled_tests);
    auto* unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const ::testing::TestSuite* suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            const ::testing::TestInfo* info = suite->GetTestInfo(j);
            const std::string name = std::string(suite->name()) + "." + info->name();
            if (!Selected(filter, name))
                continue;
            if (!disabled && (std::string(suite->name()).rfind("DISABLED_", 0) == 0 ||
                              std::string(info->name()).rfind("DISABLED_", 0) == 0))
                continue;
            kinds[KindOf(info->file())].push_back(name);
        }
    }
    return kinds;
}

// Runs this program once per kind, each run with its own tests, and fails when one fails.
int RunEachKind(const std::vector<std::string>& args, const std::map<TKind, std::vector<std::string>>& kinds)
{
    int status = 0;
    for (const auto& [kind, names] : kinds) {
        std::string filter = "--gtest_filter=";
        for (size_t i = 0; i < names.size(); ++i)
            filter += (i ? ":" : "") + names[i];
        std::vector<std::string> childArgs;
        for (const std::string& a : args)
            if (a.rfind("--gtest_filter", 0) != 0)
                childArgs.push_back(a);
        childArgs.push_back(filter);
        std::vector<char*> argv;
        for (std::string& a : childArgs)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("GTEST_FILTER");
            execv("/proc/self/exe", argv.data());
            std::perror("test: cannot run the tests again");
            _exit(127);
        }
        int wstatus = 0;
        if (pid < 0 || waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
            status = 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    // ctest lists the tests by running the program without the tests' environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CheckLocales();
    const QString realHome = RealHome();
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/sarn-test-XXXXXX"));
    if (!sandbox.isValid())
        Refuse("cannot make a temporary folder in " + QDir::tempPath().toStdString());
    Sandbox(sandbox.path());

    ::testing::InitGoogleTest(&argc, argv);
    TKind kind;
    if (!GTEST_FLAG_GET(list_tests)) {
        const auto kinds = SelectedByKind();
        if (kinds.size() > 1)
            return RunEachKind(args, kinds);
        if (!kinds.empty())
            kind = kinds.begin()->first;
    }
    // A test that starts itself again in another locale names it for the child.
    if (kind.Russian && qEnvironmentVariableIsEmpty("SARN_LOCALE_CHILD")) {
        qputenv("LC_ALL", "ru_RU.UTF-8");
        qputenv("LANG", "ru_RU.UTF-8");
    }

    std::unique_ptr<QCoreApplication> app;
    if (kind.App == 2)
        app = std::make_unique<QApplication>(argc, argv);
    else if (kind.App == 1)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    CheckFolders(sandbox.path());

    sarn_test::TFolderGuard guard;
    WatchMachine(guard, realHome);
    // gtest tells the end of a test to its listeners last to first: the guard's
    // failures are the test's own, reported before its verdict is printed.
    ::testing::UnitTest::GetInstance()->listeners().Append(new sarn_test::TGuardListener(guard));
    const int status = RUN_ALL_TESTS();
    guard.Check("the test program");
    return status != 0 || ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed() ? 1 : 0;
}
