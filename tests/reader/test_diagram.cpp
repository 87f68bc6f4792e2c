// Vector diagram computations: number helpers, the information table rebuilt
// from parameter answers, phasor geometry and the image it draws.

#include "ArrowUnit.h"
#include "DiagrammCalc.h"
#include "ElectricMeter.h"
#include "ReaderParse.h"
#include "rjobs.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>

namespace {

const TDateTime kNow = EncodeDateTime(2024, 3, 15, 10, 30, 45);

TEST(DiagramNumbers, ParseCoefMarks)
{
    const std::pair<const char*, const char*> cases[] = {
        {"10.950", "L"}, {"0.950", ""}, {"20.5", " "}, {"25", " "}, {"2", " "}, {"1", "L"},
        {"30.9", "C"},   {"x", "C"},    {"", ""},      {"1.000", ""},
    };
    for (const auto& [text, mark] : cases)
        EXPECT_EQ(ParseCoef(text), QString::fromLatin1(mark)) << text;
}

TEST(DiagramNumbers, ConversionsWithPointAndDefaults)
{
    EXPECT_DOUBLE_EQ(GetFloat("230.15"), 230.15);
    EXPECT_DOUBLE_EQ(GetFloat("-0.5"), -0.5);
    EXPECT_DOUBLE_EQ(GetFloat("230,15"), 0);  // the comma is never a decimal separator
    // Nor a digit-group separator: a comma anywhere makes the text no number.
    for (const char* text : {"1,234", "12,345.5", "1,000,000"}) {
        EXPECT_DOUBLE_EQ(GetFloat(text), 0) << text;
        EXPECT_DOUBLE_EQ(GetDefValueFromArray(QStringList{text}, 0, 7), 7) << text;
    }
    EXPECT_DOUBLE_EQ(GetFloat("ERROR-3"), 0);
    EXPECT_DOUBLE_EQ(GetFloat(""), 0);
    EXPECT_EQ(GetInt("42"), 42);
    EXPECT_EQ(GetInt("4.2"), 0);
    EXPECT_EQ(GetInt("abc"), 0);
    EXPECT_DOUBLE_EQ(SafeDiv(4, 2), 0.5);  // the second over the first
    EXPECT_DOUBLE_EQ(SafeDiv(0, 2), 0);
}

TEST(DiagramNumbers, ShortDateTime)
{
    EXPECT_EQ(GetShortDateTime("240131235959", kNow), EncodeDateTime(2024, 1, 31, 23, 59, 59));
    EXPECT_EQ(GetShortDateTime("000131235959", kNow), 0);  // year 00: no date
    EXPECT_EQ(GetShortDateTime("240230120000", kNow), 0);  // 30 February
    EXPECT_EQ(GetShortDateTime("241301120000", kNow), 0);
    EXPECT_EQ(GetShortDateTime("240131246000", kNow), 0);
    // Missing or non-numeric fields take the current value; milliseconds are 0.
    EXPECT_EQ(GetShortDateTime("2401", kNow), EncodeDateTime(2024, 1, 15, 10, 30, 45));
    EXPECT_EQ(GetShortDateTime("", kNow), EncodeDateTime(2024, 3, 15, 10, 30, 45));
    EXPECT_EQ(GetShortDateTime("23xx01", kNow), EncodeDateTime(2023, 3, 1, 10, 30, 45));
}

TEST(DiagramNumbers, FormatPatterns)
{
    const QLocale c = QLocale::c();
    EXPECT_EQ(FormatFloat("#,##0.00", 1234567.891, c), "1,234,567.89");
    EXPECT_EQ(FormatFloat("0.000", 0.9505, c), "0.951");
    EXPECT_EQ(FormatFloat("0", 23.6, c), "24");
    EXPECT_EQ(FormatFloat("0.", 7.4, c), "7");
    EXPECT_EQ(FormatFloat("0.00", -0.001, c), "0.00");
    EXPECT_EQ(FormatFloat("0.00", 2.675, c), "2.68"); // rounded like the tables' columns
    const QLocale de(QLocale::German);
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, de), "1.234,50");  // written with the user's separators
}

TStringList Params(const QStringList& lines)
{
    return TStringList(lines);
}

struct TRowText
{
    const char* Name;
    const char* V1;
    const char* V2;
    const char* V3;
    const char* Total;
    QRgb Colour;
};

void ExpectRows(const QVector<TInfoRow>& rows, const std::vector<TRowText>& expected)
{
    ASSERT_EQ(rows.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        const TInfoRow& r = rows[qsizetype(i)];
        const TRowText& e = expected[i];
        SCOPED_TRACE(e.Name);
        EXPECT_EQ(r.Name, QString::fromUtf8(e.Name));
        EXPECT_EQ(r.Value1, QString::fromUtf8(e.V1));
        EXPECT_EQ(r.Value2, QString::fromUtf8(e.V2));
        EXPECT_EQ(r.Value3, QString::fromUtf8(e.V3));
        EXPECT_EQ(r.Value, QString::fromUtf8(e.Total));
        EXPECT_EQ(r.Color, e.Colour);
    }
}

const QStringList kThreePhase = {
    "MeterType=ABC5SARNKT3", "Date=240131", "Time=235959", "Number=12345", "Temperature=23.6",
    "StatusInfo=1000",  // bit 12: phase 1 reversed
    "Current1=1.234", "Current2=2.5", "Current3=0", "Voltage1=230.1", "Voltage2=229.9", "Voltage3=231",
    "Power1=10.950", "Power2=0.800", "Power3=21.0", "Supply=50.01", "CurActive1=0.270",
    "CurActive2=0.575", "CurActive3=0.000", "ReactivePower1Plus=0.100", "ReactivePower1Minus=0.000",
    "ReactivePower2Plus=0", "ReactivePower2Minus=0.2", "ReactivePower3Plus=0", "ReactivePower3Minus=0",
    "UL1UL2=120.5", "UL2UL3=119.5", "UL3UL1=120"};

TEST(FillInfo, ThreePhaseTable)
{
    TDiagramSettings s;
    s.Size = 0;  // table only: the angles are still computed
    const TInfoResult r = FillInfo(Params(kThreePhase), 3, s, QLocale::c(), kNow);
    ExpectRows(r.Rows, {
        {"Серийный №", "", "", "", "12345", 0},
        {"Дата", "", "", "", "31.01.2024", 0},
        {"Время", "", "", "", "23:59:59", 0},
        {"Температура, C", "", "", "", "24", 0},
        {"Сила тока, A", "1.234", "2.500", "0.000", "", 0},
        {"Напряжение, V", "230.1", "229.9", "231.0", "", 0},
        // Phase 1 reversed: sign in front, counted negative in the average.
        {"Коэффициент мощности", "-0.950 L", "0.800 ", "1.000  ", "0.283", 0},
        {"Частота, Hz", "", "", "", "50.01", 0},
        {"Активная мощность", "-0.270", "0.575", "0.000", "0.845", 0},
        {"Реактивная мощность +", "0.100", "0.000", "0.000", "", 0},
        {"Реактивная мощность -", "0.000", "0.200", "0.000", "", 0},
        {"Полная мощность, VA", "283.94", "574.75", "0.00", "858.69", 0},
        {"U1-U2 угол между векторами фазных напряжений", "", "120.50", "", "", 0},
        {"U1-U3 угол между векторами фазных напряжений", "", "", "240.00", "", 0},
        {"U2-U3 угол между векторами фазных напряжений", "", "", "119.50", "", 0},
        {"Коэффициент акт. мощности", "", "", "", "0.00", INFO_ROW_GREY},
        // acos(0.95) = 18.19°: reversed phase 1 with reactive + gives 180 - 18.19;
        // phase 2 with reactive - gives -36.87, normalised; phase 3 has no reactive part.
        {"Углы между векторами фазного напряжения и тока", "161.81", "323.13", "0.00", "", INFO_ROW_GREY},
    });
    EXPECT_EQ(r.Values.Status, 0x1000);
    EXPECT_EQ(r.Values.ReactiveDir, (std::array<int, 3>{1, -1, 0}));
    EXPECT_DOUBLE_EQ(r.Values.PF[0], 0.95);
    EXPECT_DOUBLE_EQ(r.Values.PF[2], 1.0);
    EXPECT_TRUE(r.Diagram.isNull());
}

// A column of the table holds one format: a total of four digits (the full
// power of a loaded meter) is written as plainly as the active power beside
// it, in the user's separators, never grouped.
TEST(FillInfo, OneNumberFormatInEveryColumn)
{
    QStringList loaded = kThreePhase;
    for (const char* v : {"Current1=6.2", "Current2=6.9", "Current3=7.0", "CurActive1=1.432",
                          "CurActive2=1.548", "CurActive3=1.501"}) {
        const QString line = QString::fromLatin1(v);
        const QString key = line.section(u'=', 0, 0) + u'=';
        for (QString& l : loaded)
            if (l.startsWith(key))
                l = line;
    }
    for (const char* name : {"en_US", "ru_RU", "de_DE"}) {
        const QLocale locale(QString::fromLatin1(name));
        ASSERT_EQ(locale.name(), QString::fromLatin1(name)) << "locale data missing";
        const TInfoResult r = FillInfo(Params(loaded), 3, TDiagramSettings{}, locale, kNow);
        bool bigTotal = false;
        for (const TInfoRow& row : r.Rows) {
            // The date and the time rows are no numbers.
            if (row.Name == QStringLiteral("Дата") || row.Name == QStringLiteral("Время"))
                continue;
            for (const QString& cell : {row.Value1, row.Value2, row.Value3, row.Value})
                EXPECT_FALSE(cell.contains(locale.groupSeparator())) << name << ": " << cell.toStdString();
            // The full power's total is past a thousand: the case stands.
            if (row.Name == QStringLiteral("Полная мощность, VA"))
                bigTotal = row.Value.section(locale.decimalPoint(), 0, 0).size() >= 4;
        }
        EXPECT_TRUE(bigTotal) << name;
    }
}

TEST(FillInfo, StatusWordIsReadAsHexOfUpTo32Bits)
{
    struct TCase
    {
        const char* Text;
        uint32_t Status;
        std::array<bool, 3> Reversed;
    };
    const TCase cases[] = {
        {"1000", 0x1000, {true, false, false}},
        {"6000", 0x6000, {false, true, true}},
        {"80007000", 0x80007000u, {true, true, true}},  // the top bit does not make it "no number"
        {"FFFF8FFF", 0xFFFF8FFFu, {false, false, false}},
        {"ERROR-3", 0, {false, false, false}},
        {"", 0, {false, false, false}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TInfoResult r = FillInfo(Params({QStringLiteral("StatusInfo=") + c.Text}), 3, TDiagramSettings{},
                                       QLocale::c(), kNow);
        EXPECT_EQ(uint32_t(r.Values.Status), c.Status);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(r.Values.Reversed(n), c.Reversed[size_t(n - 1)]) << "phase " << n;
    }
}

TEST(FillInfo, SinglePhaseTableAndErrorRows)
{
    const TStringList p = Params({"Date=000101", "Time=120000", "Number=ERROR-1", "Current=5.123",
                                  "Voltage=ERROR-1", "Power=10.95", "Supply=50", "CurActive=1.5"});
    const TInfoResult r = FillInfo(p, 1, TDiagramSettings{}, QLocale::c(), kNow);
    ExpectRows(r.Rows, {
        // A date beginning with 00 is the zero date-time.
        {"Дата", "", "", "", "30.12.1899", 0},
        {"Время", "", "", "", "00:00:00", 0},
        {"Температура, C", "", "", "", "", 0},
        {"Сила тока, A", "", "", "", "5.12", 0},
        {"Коэффициент мощности", "", "", "", "L0.95", 0},
        {"Частота, Hz", "", "", "", "50.00", 0},
        // A power (current × voltage × power factor), labelled as on three phases.
        {"Активная мощность", "", "", "", "1.50", 0},
    });
}

TEST(GetOnlyParameters, MeterTypeThenParameterAnswersInJobOrder)
{
    TElectricMeter meter;
    GenerateReadCurrentJob(meter);  // value type event: not listed
    meter.AddJob(std::make_unique<TMeterCmd>(GetVoltage1Cmd()));
    meter.AddJob(std::make_unique<TMeterCmd>(GetAdressCmd(QString())));
    meter.Parameters().SetValue("MeterType", "ABC5SARNKT3");
    meter.Parameters().SetValue("Active", "1.0");
    meter.Parameters().SetValue("Voltage1", "230.1");
    const TStringList list = GetOnlyParameters(meter);
    EXPECT_EQ(list.Lines(), (QStringList{"MeterType=ABC5SARNKT3", "Voltage1=230.1", "Address="}));
}

// A symmetric network drawn at 230 px: k = 2 V/px exactly, R = 115, inner 87.
TDiagramValues Symmetric()
{
    TDiagramValues v;
    v.U = {230, 230, 230};
    v.I = {5, 5, 5};
    v.PF = {1, 1, 1};
    v.Phi12 = v.Phi23 = v.Phi31 = 120;
    return v;
}

const TDiagramSettings kSettings{230, 60, 1, 230, -90};

TEST(DiagramGeometry, VectorEndPoints)
{
    const TDiagramGeometry g = ComputeDiagram(Symmetric(), kSettings);
    ASSERT_TRUE(g.Valid);
    EXPECT_EQ(g.Centre, QPoint(115, 115));
    EXPECT_EQ(g.R, 115);
    EXPECT_EQ(g.RInner, 87);
    // U1 up (270°), U2 at 30°, U3 at 150°; components truncated toward zero.
    EXPECT_EQ(g.Voltages[0].End, QPoint(115, 0));
    EXPECT_EQ(g.Voltages[1].End, QPoint(214, 172));
    EXPECT_EQ(g.Voltages[2].End, QPoint(16, 172));
    EXPECT_EQ(g.Axes[0].End, g.Voltages[1].End);
    EXPECT_EQ(g.Axes[1].End, g.Voltages[2].End);
    // 5 A at 1.4375 px/A: 7 px along each voltage.
    EXPECT_EQ(g.Currents[0].Length, 7);
    EXPECT_EQ(g.Currents[0].End, QPoint(115, 108));
    EXPECT_EQ(g.AngleUI, (std::array<double, 3>{0, 0, 0}));
}

TEST(DiagramGeometry, CurrentClampedToInnerCircle)
{
    TDiagramValues v = Symmetric();
    v.I = {60, 15, 14};  // x4: 240 A, 60 A (exactly IMax) and 56 A
    TDiagramSettings s = kSettings;
    s.Scale = 4;
    const TDiagramGeometry g = ComputeDiagram(v, s);
    EXPECT_EQ(g.Currents[0].Length, 87);
    EXPECT_EQ(g.Currents[1].Length, 86);  // trunc(15 * 1.4375 * 4) = 86
    EXPECT_EQ(g.Currents[2].Length, 80);
    EXPECT_EQ(g.Currents[0].End, QPoint(115, 28));
}

TEST(DiagramGeometry, ReactiveDirectionAndReversal)
{
    struct TCase
    {
        int Dir;
        bool Reversed;
        double Angle;  // stored voltage-current angle of phase 1
    };
    const TCase cases[] = {
        {0, false, 0}, {0, true, 180}, {1, false, 60}, {1, true, 120}, {-1, false, 300}, {-1, true, 240},
    };
    for (const TCase& c : cases) {
        TDiagramValues v = Symmetric();
        v.PF[0] = 0.5;
        v.ReactiveDir[0] = c.Dir;
        v.Status = c.Reversed ? 0x1000 : 0;
        const TDiagramGeometry g = ComputeDiagram(v, kSettings);
        EXPECT_NEAR(g.AngleUI[0], c.Angle, 1e-9) << c.Dir << " " << c.Reversed;
        const double drawn = g.Currents[0].Angle - 270;  // relative to U1
        EXPECT_NEAR(drawn - 360 * std::floor(drawn / 360), c.Angle, 1e-9);
    }
    // A reversed phase without reactive part points straight opposite its voltage.
    TDiagramValues v = Symmetric();
    v.Status = 0x2000;  // phase 2
    const TDiagramGeometry g = ComputeDiagram(v, kSettings);
    const QPoint u = g.Voltages[1].End - g.Centre;
    const QPoint i = g.Currents[1].End - g.Centre;
    EXPECT_EQ(g.Currents[1].End, QPoint(109, 112));  // 7 px at 210°
    EXPECT_LT(u.x() * i.x() + u.y() * i.y(), 0);
}

TEST(DiagramGeometry, HighVoltageShrinksTheDrawing)
{
    TDiagramValues v = Symmetric();
    v.U[0] = 460;
    const TDiagramGeometry g = ComputeDiagram(v, kSettings);
    EXPECT_EQ(g.K, 4.0);
    EXPECT_EQ(g.R, 57);
    EXPECT_EQ(g.Voltages[0].Length, 115);  // the largest voltage reaches the edge
    EXPECT_EQ(g.Voltages[1].Length, 57);
}

int CountColour(const QImage& img, QRect area, QRgb colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++n;
    return n;
}

TEST(DiagramImage, DrawsVectorsAndTurnsAReversedPhase)
{
    constexpr QRgb yellow = 0xFFFF00, green = 0x008000;
    TDiagramValues v = Symmetric();
    v.I = {60, 0, 0};
    const QImage normal = Draw3Diagram(230, 1, 60, 230, -90, v);
    ASSERT_EQ(normal.size(), QSize(230, 230));
    // U1 and I1 go up from the centre; nothing yellow straight below it.
    EXPECT_GT(CountColour(normal, QRect(114, 40, 3, 60), yellow), 30);
    EXPECT_EQ(CountColour(normal, QRect(112, 125, 7, 65), yellow), 0);
    // U2 runs towards the lower right (30°).
    EXPECT_GT(CountColour(normal, QRect(150, 130, 30, 25), green), 5);

    v.Status = 0x1000;
    const QImage reversed = Draw3Diagram(230, 1, 60, 230, -90, v);
    EXPECT_GT(CountColour(reversed, QRect(112, 125, 7, 65), yellow), 10);
    EXPECT_DOUBLE_EQ(v.AngleUI[0], 180);
}

TEST(DiagramImage, NoSizeGivesNoImage)
{
    TDiagramValues v = Symmetric();
    EXPECT_TRUE(Draw3Diagram(0, 1, 60, 230, -90, v).isNull());
    EXPECT_FALSE(ComputeDiagram(v, TDiagramSettings{230, 60, 1, 0, -90}).Valid);
}

TEST(Arrows, MarkerShapes)
{
    const QPoint from(0, 0), to(100, 0);
    struct TCase
    {
        TArrowMarker Marker;
        QVector<QPoint> Points;
    };
    const TCase cases[] = {
        {{amkNone, 16, 10, 0}, {}},
        {{amkSolid, 16, 10, 0}, {{100, 0}, {84, 5}, {84, 0}, {84, -5}}},
        {{amkOpen, 16, 10, 0}, {{100, 0}, {84, 5}, {100, 0}, {84, -5}}},
        {{amkNotched, 16, 10, 0}, {{100, 0}, {84, 5}, {92, 0}, {84, -5}}},
        {{amkSquare, 16, 10, 0}, {{105, -5}, {105, 5}, {95, 5}, {95, -5}}},
        {{amkDiamond, 16, 10, 0}, {{105, 0}, {100, -5}, {95, 0}, {100, 5}}},
        {{amkCircle, 16, 10, 0}, {{100, 0}}},
        {{amkSolid, 16, 10, 4}, {{96, 0}, {80, 5}, {80, 0}, {80, -5}}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ArrowMarkerPoints(from, to, c.Marker), c.Points) << int(c.Marker.Kind);
    // Pointing up: the half-width runs along x.
    EXPECT_EQ(ArrowMarkerPoints({0, 100}, {0, 0}, {amkOpen, 16, 10, 0}),
              (QVector<QPoint>{{0, 0}, {5, 16}, {0, 0}, {-5, 16}}));
    EXPECT_EQ(Dist(3, 4), 5);
    EXPECT_EQ(Dist(1, 1), 1);
    EXPECT_EQ(Dist(-7, 0), 7);
}

TEST(Arrows, MarkerOnlyWhenItFits)
{
    auto draw = [](int length) {
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        TArrowInfo a;
        a.X1 = 2;
        a.Y1 = 10;
        a.X2 = 2 + length;
        a.Y2 = 10;
        a.Color = Qt::black;
        a.EndMarker = {amkSolid, 10, 10, 0};
        DrawArrow(p, a);
        p.end();
        return CountColour(img, QRect(0, 0, 40, 7), 0x000000);  // the marker's upper half
    };
    EXPECT_GT(draw(30), 0);
    EXPECT_EQ(draw(10), 0);  // marker length + offset not below the arrow's length
}

}  // namespace
