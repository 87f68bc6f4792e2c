// The writer's job lists against the meter emulator, over loopback TCP: the
// capability check, a write of every setting, and the read-back, for each
// capability variant of the product line.

#include "AnswerKeys.h"
#include "SessionFixture.h"
#include "WriteParse.h"
#include "WriterTestSupport.h"
#include "lcdfile.h"
#include "wjobs.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Runs the writer's job generators against the meter emulator over loopback TCP and checks what
// reaches the meter. Variant names an emulator model, optional capability overrides, and the
// values the check must detect. WriteSession is parameterised on Variant. Each test builds a
// TSessionBench, queues jobs, runs them with Run, then reads the meter's answers, the emulator's
// saved state or values read straight from the emulator. The main test runs check, write and
// read-back in that order, clearing jobs between phases, and feeds the capabilities found by the
// check into the write. Separate suites cover a family meter and the shipped LCD file.
struct Variant
{
    const char* Name;
    sim::Model Model;
    std::optional<sim::Capabilities> Caps; // default: the model's
    int LimitVersion;
    int Scales;
    int SpecDays;
    int LcdFrames;
    int ConfigSize;
};

// Lets gtest print a variant by its name.
void PrintTo(const Variant& v, std::ostream* os)
{
    *os << v.Name;
}

class WriteSession : public ::testing::TestWithParam<Variant>
{
protected:
    // Runs the queued jobs; false when the session did not end or reported an
    // error that it did not ignore.
    static bool Run(TSessionBench& bench)
    {
        // ends and errors only grow, so the counts taken before running mark where this run
        // starts; errors from earlier runs are not judged again.
        const int ends = bench.rec.ends;
        const qsizetype seen = bench.rec.errors.size();
        bench.meter.RunJobs();
        // Waits up to 60 s for one more session end.
        if (!WaitUntil([&] { return bench.rec.ends > ends; }, 60000))
            return false;
        // Each error pairs its text with a flag saying the session ignored it; any error without
        // the flag fails the run.
        for (qsizetype i = seen; i < bench.rec.errors.size(); ++i)
            if (!bench.rec.errors[i].second)
                return false;
        return true;
    }

    static QString Answer(const TSessionBench& bench, const QString& key)
    {
        // The meter's answer for the key; tests compare with an empty QString to show a command
        // was never answered.
        return bench.meter.Parameters().Values(key);
    }
};

// Three scripts of which the calendar and a special day use script 2; two LCD lines.
TSBNFile Document()
{
    // Script index 1, shown as Scale2, is named by both the calendar line and the special day, so
    // only it is in use.
    TSBNFile f;
    f.SetScaleRecord(0, MakeScript({{EncodeTime(0, 0, 0), 1}}));
    f.SetScaleRecord(
        1, MakeScript(
               {{EncodeTime(0, 0, 0), 3}, {EncodeTime(7, 30, 0), 1}, {EncodeTime(23, 0, 0), 2}}));
    f.SetScaleRecord(2, MakeScript({{EncodeTime(6, 0, 0), 4}}));
    f.SetCalendarLine(0, {EncodeDate(2024, 1, 1), 2, 2, 2});
    f.SetSpecDayLines(0, {EncodeDate(2024, 5, 9), 2});
    f.SetFrameLines(0, {1, 1, 10});
    f.SetFrameLines(1, {3, 12, 5});
    return f;
}

TEST_P(WriteSession, WritesEverySettingAndReadsItBack)
{
    const Variant v = GetParam();
    sim::Options options;
    options.model = v.Model;
    options.capabilities = v.Caps;
    TSessionBench bench(options);
    bench.UseTcp();
    bench.meter.SetAutoClearUnusedJobs(true);
    bench.meter.SetMeterPassword(QString::fromLatin1(options.password));

    // The check.
    GenerateCheckJobs(bench.meter);
    ASSERT_TRUE(Run(bench)) << bench.Transcript();
    // What the writer derives from the answers of the capability check.
    const TCheckAnswers check = ParseCheckAnswers(
        bench.meter.Parameters(), bench.meter.MeterModel().ModelType, TMeterCapabilities());
    // Every check answer must be understood, for every variant.
    EXPECT_TRUE(check.Unknown.isEmpty()) << check.Unknown.join(u',').toStdString();
    const int configSize = check.ConfigAvail ? check.ConfigSize : 0;
    const TMeterCapabilities caps = check.Caps;
    EXPECT_EQ(caps.LimitVersion, v.LimitVersion);
    EXPECT_EQ(caps.DetectedScaleCount, v.Scales);
    EXPECT_EQ(caps.DetectedSpecDayCount, v.SpecDays);
    EXPECT_EQ(caps.DetectedLCDFrameCount, v.LcdFrames);
    EXPECT_EQ(configSize, v.ConfigSize);

    // The write.
    const TSBNFile doc = Document();
    // The clock written; it comes back as Date 250714.
    const TDateTime clock = EncodeDateTime(2025, 7, 14, 10, 20, 30);
    bench.meter.ClearJobs();
    // false writes only scripts in use, as the empty Scale1 and Scale3 answers below show.
    ASSERT_TRUE(GenerateWriteScalesJob(bench.meter, doc, false, caps));
    ASSERT_TRUE(GenerateWriteLCDJob(bench.meter, doc, caps));
    GenerateDSTJob(bench.meter, 1);
    GenerateFixJob(bench.meter, 2506);
    GenerateWriteDemandJob(bench.meter, 15);
    ASSERT_TRUE(GenerateDateTimeJob(bench.meter, TWriteClock{clock, {}, 0}));
    // CfgMeter is written only when the check found a config size.
    if (configSize > 0)
        GenerateConfigJob(bench.meter, 0x5A, configSize);
    ASSERT_TRUE(GenerateWriteVoltageMaxLimit(bench.meter, 260, 30));
    // A meter without limit commands gets no power limit job at all.
    EXPECT_EQ(GenerateWriteActivePowerMaxLimit(bench.meter, 6000, 60, 80, caps.LimitVersion),
              caps.LimitVersion != -1);
    // Only version 2 meters also take the minimum voltage and the energy limit.
    if (caps.LimitVersion == 2) {
        ASSERT_TRUE(GenerateWriteVoltageMinLimit(bench.meter, 180, 3600));
        ASSERT_TRUE(GenerateWriteActiveEnergyMaxLimit(bench.meter, 65000, 50));
    }
    GenerateReadPasswordJob(bench.meter, QStringLiteral("33333333"));
    GenerateRemotePasswordJob(bench.meter, QStringLiteral("44444444"));
    GenerateAddressJob(bench.meter, QStringLiteral("00000042"));
    ASSERT_TRUE(Run(bench)) << bench.Transcript();
    // Without limits, the voltage write is sent and refused with ERROR-1, which Run accepts. The
    // power job was never queued, so its answer is empty.
    if (caps.LimitVersion == -1) {
        // The limit writes ignore the refusal of a meter without limits.
        EXPECT_EQ(Answer(bench, QStringLiteral("VoltageMax")), QLatin1String("ERROR-1"));
        EXPECT_EQ(Answer(bench, QStringLiteral("ActivePowerMax")), QString());
    }
    // Passwords are checked in the emulator's saved settings rather than through a read.
    const QJsonObject stored = bench.sim->saveState().value(QLatin1String("settings")).toObject();
    EXPECT_EQ(stored.value(QLatin1String("readPassword")).toString(), QLatin1String("33333333"));
    EXPECT_EQ(stored.value(QLatin1String("remotePassword")).toString(), QLatin1String("44444444"));

    // The read-back, as the writer reads a meter.
    bench.meter.ClearJobs();
    // Clears the write's answers, so every value below comes from the read-back.
    bench.meter.Parameters().Clear();
    GenerateReadParametersCmd(bench.meter, caps.LimitVersion);
    GenerateScalesJob1(bench.meter);
    GenerateReadLCDJob(bench.meter);
    ASSERT_TRUE(Run(bench)) << bench.Transcript();
    EXPECT_EQ(Answer(bench, QStringLiteral("Address")), QLatin1String("00000042"));
    EXPECT_EQ(Answer(bench, QStringLiteral("DST")), QLatin1String("01"));
    EXPECT_EQ(Answer(bench, QStringLiteral("Fix")), QLatin1String("2506"));
    EXPECT_EQ(Answer(bench, QStringLiteral("Demand")), QLatin1String("15"));
    EXPECT_EQ(Answer(bench, QStringLiteral("Date")), QLatin1String("250714"));
    // SpecDays and LCD come back at the detected list lengths, so the expected data is built for
    // the same counts.
    EXPECT_EQ(Answer(bench, QStringLiteral("SpecDays")), doc.SpecDayData(caps.DetectedSpecDayCount));
    EXPECT_EQ(Answer(bench, QStringLiteral("Calendar")), doc.CalendarData());
    EXPECT_EQ(Answer(bench, QStringLiteral("LCD")), doc.FrameData(caps.DetectedLCDFrameCount));
    // Only the script in use was written and read.
    EXPECT_EQ(Answer(bench, QStringLiteral("Scale2")), doc.GetScaleRecord(1).GetData(8));
    EXPECT_EQ(Answer(bench, QStringLiteral("Scale1")), QString());
    EXPECT_EQ(Answer(bench, QStringLiteral("Scale3")), QString());
    // The emulator key the next test builds for script 1 does not hold the document's script 1.
    EXPECT_NE(bench.sim->read("0A0164FF").value,
              QByteArray(doc.GetScaleRecord(0).GetData(8).toLatin1()));
    if (configSize > 0) {
        // 5A is zero-filled to two digits per config byte, for example 005A for two bytes.
        EXPECT_EQ(Answer(bench, QStringLiteral("CfgMeter")),
                  QStringLiteral("5A").rightJustified(2 * configSize, u'0'));
    }
    if (caps.LimitVersion >= 1) {
        // Hex of the written values: 260 is 0104, 30 is 001E, 6000 is 1770 and 60 is 003C.
        EXPECT_EQ(Answer(bench, QStringLiteral("VoltageMax")), QLatin1String("0104"));
        EXPECT_EQ(Answer(bench, QStringLiteral("VoltageMaxSeconds")), QLatin1String("001E"));
        EXPECT_EQ(Answer(bench, QStringLiteral("ActivePowerMax")), QLatin1String("1770"));
        EXPECT_EQ(Answer(bench, QStringLiteral("ActivePowerMaxSeconds")), QLatin1String("003C"));
    }
    if (caps.LimitVersion == 2) {
        // Coefficient 80 reads as 50 hex and energy coefficient 50 as 32. 180 is 00B4 and 3600 is
        // 0E10. The energy limit 65000 comes back as decimal digits.
        EXPECT_EQ(Answer(bench, QStringLiteral("ActivePowerMaxCoef")), QLatin1String("50"));
        EXPECT_EQ(Answer(bench, QStringLiteral("VoltageMin")), QLatin1String("00B4"));
        EXPECT_EQ(Answer(bench, QStringLiteral("VoltageMinSeconds")), QLatin1String("0E10"));
        EXPECT_EQ(Answer(bench, QStringLiteral("ActiveEnergyMax")), QLatin1String("00065000"));
        EXPECT_EQ(Answer(bench, QStringLiteral("ActiveEnergyMaxCoef")), QLatin1String("32"));
    } else {
        // Meters of version 1 or -1 are not asked for the minimum.
        EXPECT_EQ(Answer(bench, QStringLiteral("VoltageMin")), QString());
    }
}

TEST_P(WriteSession, FullWriteCleansTheScriptsTheFileDoesNotUse)
{
    const Variant v = GetParam();
    sim::Options options;
    options.model = v.Model;
    options.capabilities = v.Caps;
    TSessionBench bench(options);
    bench.UseTcp();
    bench.meter.SetMeterPassword(QString::fromLatin1(options.password));
    // Only the two list sizes are set; the other capabilities keep their defaults.
    TMeterCapabilities caps;
    caps.DetectedScaleCount = v.Scales;
    caps.DetectedSpecDayCount = v.SpecDays;
    const TSBNFile doc = Document();
    // true makes a full write, which also fills the scripts the file does not use.
    ASSERT_TRUE(GenerateWriteScalesJob(bench.meter, doc, true, caps));
    ASSERT_TRUE(Run(bench)) << bench.Transcript();
    for (int n = 1; n <= v.Scales; ++n) {
        SCOPED_TRACE(n);
        // Scripts 1 to 3 hold the document's data, and every later script up to the variant's
        // count holds EmptyScriptData.
        const QString expected =
            n <= 3 ? doc.GetScaleRecord(n - 1).GetData(8) : wjobs::EmptyScriptData();
        // The script number goes in as two upper-case hex digits, so n = 12 gives 0A0C64FF.
        const QByteArray wire =
            "0A" + QByteArray::number(n, 16).rightJustified(2, '0').toUpper() + "64FF";
        EXPECT_EQ(QString::fromLatin1(bench.sim->read(wire).value), expected);
    }
}

// A meter of the family outside the product line keeps only the address jobs.
TEST(WriteSessionFamily, OnlyTheAddressReachesAFamilyMeter)
{
    sim::Options options;
    options.model = sim::Model::Family;
    TSessionBench bench(options);
    bench.UseTcp();
    bench.meter.SetAutoClearUnusedJobs(true);
    bench.meter.SetMeterPassword(QString::fromLatin1(options.password));
    // Version 2 is passed, yet only the address jobs reach this meter.
    GenerateReadParametersCmd(bench.meter, 2);
    GenerateAddressJob(bench.meter, QStringLiteral("00000077"));
    GenerateDSTJob(bench.meter, 1);
    bench.meter.RunJobs();
    ASSERT_TRUE(WaitUntil([&] { return bench.rec.ends == 1; }, 60000));
    EXPECT_TRUE(bench.rec.errors.isEmpty()) << bench.Transcript();
    // Exactly one R1 and one W1 frame are sent in the whole session.
    EXPECT_EQ(bench.SentCount(QStringLiteral("\001R1\002")), 1);
    EXPECT_EQ(bench.SentCount(QStringLiteral("\001W1\002")), 1);
    EXPECT_EQ(QString::fromLatin1(bench.sim->read("600101FF").value), QLatin1String("00000077"));
    // The DST job left no answer.
    EXPECT_EQ(bench.meter.Parameters().Values(QStringLiteral("DST")), QString());
}

// The display sequence a fresh meter of every model of the line holds, read
// as the writer reads it, names only frames that the LCD file shipped with
// the writer lists for that meter's type: none shows as an unknown code.
TEST(WriteSessionLCD, TheShippedLCDFileKnowsEveryFrameTheEmulatorShows)
{
    QString error;
    // The sample file's path comes from a compile definition.
    const auto lcd = TLCDFile::LoadFromFile(QStringLiteral(SARN_SAMPLE_LCD), error);
    ASSERT_TRUE(lcd) << error.toStdString();
    for (const sim::Model model :
         {sim::Model::SinglePhase, sim::Model::ThreePhase, sim::Model::ThreePhaseOld}) {
        SCOPED_TRACE(sim::modelName(model).toStdString());
        sim::Options options;
        options.model = model;
        TSessionBench bench(options);
        bench.UseTcp();
        bench.meter.SetAutoClearUnusedJobs(true);
        bench.meter.SetMeterPassword(QString::fromLatin1(options.password));
        GenerateCheckJobs(bench.meter);
        GenerateReadLCDJob(bench.meter);
        bench.meter.RunJobs();
        // Each model runs one session with the check and the LCD read together.
        ASSERT_TRUE(WaitUntil([&] { return bench.rec.ends == 1; }, 60000));
        // The check's probes of commands a model lacks are refused and ignored.
        for (const auto& error : bench.rec.errors)
            ASSERT_TRUE(error.second) << error.first << "\n" << bench.Transcript();

        const QString type = bench.meter.Parameters().Values(AnswerKey::MeterType);
        // The config is chosen by the type string the meter answered.
        const TConfig* config = lcd->DetectConfig(type);
        ASSERT_NE(config, nullptr) << type.toStdString();
        TSBNFile file;
        ASSERT_TRUE(ParseLCDAnswer(bench.meter.Parameters(), file).isEmpty()) << bench.Transcript();
        int shown = 0;
        for (const TFrameLine& line : file.Frames().Lines) {
            // All-zero lines are empty slots and are not counted as shown.
            if (line.Menu == 0 && line.Frame == 0 && line.Secs == 0)
                continue;
            ++shown;
            bool known = false;
            // A line is known when its menu code matches a menu and its frame code matches one of
            // that menu's frames.
            for (const TMenu& menu : config->menus)
                if (menu.item->code == line.Menu)
                    for (const TItem* frame : menu.frames)
                        known = known || frame->code == line.Frame;
            EXPECT_TRUE(known) << config->name.toStdString() << ": menu " << int(line.Menu)
                               << ", frame " << int(line.Frame);
        }
        // At least one frame must be shown, so an empty sequence cannot pass.
        EXPECT_GT(shown, 0) << bench.Transcript();
    }
}

std::string VariantName(const ::testing::TestParamInfo<Variant>& info)
{
    // Names follow the order of the Values list below; info.index picks the entry, so each added
    // variant needs a name here.
    static const char* const names[] = {"ThreePhase", "SinglePhase", "OldThreePhase", "ShortLists"};
    return names[info.index];
}

// The fourth variant overrides the model's capabilities, and the check must then find 32 scripts,
// 20 special days and 10 LCD entries.
INSTANTIATE_TEST_SUITE_P(
    Variants, WriteSession,
    ::testing::Values(Variant{"three-phase, 36 scripts, all limits", sim::Model::ThreePhase,
                              std::nullopt, 2, 36, 32, 16, 2},
                      Variant{"single-phase, 32 scripts, old limits", sim::Model::SinglePhase,
                              std::nullopt, 1, 32, 16, 8, 1},
                      Variant{"old three-phase, no limits", sim::Model::ThreePhaseOld, std::nullopt,
                              -1, 32, 32, 16, 1},
                      Variant{"three-phase, 20 special days, 10 LCD entries",
                              sim::Model::ThreePhase, sim::Capabilities{32, 2, 20, 10, 2}, 2, 32,
                              20, 10, 2}),
    VariantName);

} // namespace
