// The vector diagram frame filled from an information read of the meter emulator.

#include "DiagrammFrame.h"
#include "GuiTestSupport.h"
#include "MemTableModel.h"
#include "SessionFixture.h"
#include "rjobs.h"

#include <QComboBox>
#include <QLabel>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

// Reads the information group from an emulated meter into a frame.
bool ReadInfo(sim::Model model, TframeDiagramm& frame)
{
    sim::Options o;
    o.model = model;
    TSessionBench bench(o);
    bench.UseTcp();
    GenerateReadParamsJob(bench.meter);
    bench.meter.SetAutoClearUnusedJobs(true);
    bench.meter.RunJobs();
    if (!bench.WaitFinished() || !bench.rec.errors.isEmpty())
        return false;
    frame.SetPhases(bench.meter.Phases());
    const TStringList params = GetOnlyParameters(bench.meter);
    frame.SetParameters(&params);
    return true;
}

QString Cell(TframeDiagramm& f, const QString& name, const char* field)
{
    TMemTable& t = f.Info();
    for (int i = 0; i < t.RecordCount(); ++i)
        if (t.StringAt(t.RowAt(i), t.FieldIndex("NAME")) == name)
            return t.StringAt(t.RowAt(i), t.FieldIndex(QString::fromLatin1(field)));
    return QStringLiteral("<no row>");
}

// The colour on a voltage vector beyond the inner circle, where no current
// vector reaches (currents end at the inner circle at most).
QRgb OuterColour(const QImage& img, QPoint centre, QPoint end)
{
    const QPoint p = centre + (end - centre) * 0.85;
    return img.pixel(p) & 0xFFFFFF;
}

} // namespace

TEST(DiagramFrame, ThreePhaseReadDrawsTheVectorsWhereTheComputationsPutThem)
{
    TframeDiagramm frame;
    frame.resize(900, 800);
    frame.show();
    ASSERT_TRUE(ReadInfo(sim::Model::ThreePhase, frame));
    ASSERT_TRUE(WaitFor([&] { return !frame.Picture().isNull(); }));

    EXPECT_EQ(frame.Phases(), 3);
    EXPECT_TRUE(frame.image->isVisible());
    EXPECT_FALSE(frame.labDiagramm->isVisible());
    EXPECT_TRUE(frame.cbScale->isEnabled());

    // The table: current and voltage of each phase, tinted; grey rows of their own colour.
    const QString i1 = Cell(frame, QStringLiteral("Сила тока, A"), "VALUE1");
    EXPECT_GT(GetFloat(QString(i1).replace(QLocale().decimalPoint(), QStringLiteral("."))), 0)
        << i1.toStdString();
    EXPECT_FALSE(Cell(frame, QStringLiteral("Напряжение, V"), "VALUE3").isEmpty());
    auto* model = qobject_cast<TMemTableModel*>(frame.gridInfo->model());
    ASSERT_NE(model, nullptr);
    const int row = 0 + [&] {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->CellText(r, 0) == QStringLiteral("Сила тока, A"))
                return r;
        return -1;
    }();
    ASSERT_GE(row, 0);
    for (int phase = 0; phase < 3; ++phase)
        EXPECT_EQ(model->data(model->index(row, 1 + phase), Qt::BackgroundRole).value<QColor>(),
                  QColor(INFO_PHASE_COLOURS[phase]));
    EXPECT_FALSE(model->data(model->index(row, 0), Qt::BackgroundRole).value<QColor>().isValid());

    // The picture: square, as large as the area allows, the vectors where the geometry says.
    const QImage img = frame.Picture();
    const TDiagramSettings s = frame.Settings();
    EXPECT_EQ(img.width(), s.Size);
    EXPECT_EQ(img.width(), std::min(frame.image->width(), frame.image->height()));
    const TDiagramGeometry g = ComputeDiagram(frame.Values(), s);
    ASSERT_TRUE(g.Valid);
    const QRgb phase[3] = {0xFFFF00, 0x008000, 0xFF0000};
    for (int p = 0; p < 3; ++p) {
        EXPECT_GT(g.Voltages[p].Length, g.RInner + 8);
        EXPECT_EQ(OuterColour(img, g.Centre, g.Voltages[p].End), phase[p]) << "U" << p + 1;
    }
    // The nominal circle straight below the centre, where no vector points.
    EXPECT_EQ(img.pixel(g.Centre.x(), g.Centre.y() + g.R - 1) & 0xFFFFFF, 0x808080u);
    for (int p = 0; p < 3; ++p)
        EXPECT_LE(g.Currents[p].Length, g.RInner);

    // Another scale redraws at once, with longer current vectors.
    const TDiagramGeometry before = ComputeDiagram(frame.Values(), frame.Settings());
    frame.cbScale->setCurrentIndex(0); // 1:1
    const TDiagramGeometry after = ComputeDiagram(frame.Values(), frame.Settings());
    EXPECT_LE(after.Currents[0].Length, before.Currents[0].Length);
    EXPECT_NE(frame.Picture(), img);

    // A resize redraws at the new size.
    frame.resize(700, 900);
    ASSERT_TRUE(WaitFor([&] { return frame.Picture().width() != img.width(); }));
    EXPECT_EQ(frame.Picture().width(), std::min(frame.image->width(), frame.image->height()));
}

TEST(DiagramFrame, SinglePhaseReadShowsTheLabelInsteadOfTheDiagram)
{
    TframeDiagramm frame;
    frame.resize(900, 700);
    frame.show();
    ASSERT_TRUE(ReadInfo(sim::Model::SinglePhase, frame));
    EXPECT_EQ(frame.Phases(), 1);
    EXPECT_TRUE(frame.Picture().isNull());
    EXPECT_FALSE(frame.image->isVisible());
    EXPECT_TRUE(frame.labDiagramm->isVisible());
    EXPECT_FALSE(frame.cbUnom->isEnabled());
    auto* model = qobject_cast<TMemTableModel*>(frame.gridInfo->model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->columnCount(), 2); // name and total
    EXPECT_FALSE(Cell(frame, QStringLiteral("Сила тока, A"), "VALUE").isEmpty());
    EXPECT_EQ(Cell(frame, QStringLiteral("Сила тока, A"), "VALUE1"), QString());
}

TEST(DiagramFrame, PropertiesOfTheFrame)
{
    TframeDiagramm frame;
    frame.resize(1000, 700);
    frame.show();
    EXPECT_EQ(frame.cbUnom->currentText(), QStringLiteral("230 В"));
    EXPECT_EQ(frame.cbImax->currentText(), QStringLiteral("60 A"));
    EXPECT_EQ(frame.cbScale->currentText(), QStringLiteral("1:4"));
    EXPECT_EQ(frame.ParametersText(), QString());
    EXPECT_EQ(frame.Info().RecordCount(), 0);

    frame.SetParametersText(QStringLiteral("Number=12345678\r\nTEMPERATURE=23.4\r\n"));
    EXPECT_EQ(frame.ParametersText(), QStringLiteral("Number=12345678\r\nTEMPERATURE=23.4\r\n"));
    EXPECT_EQ(Cell(frame, QStringLiteral("Серийный №"), "VALUE"), QStringLiteral("12345678"));
    EXPECT_EQ(Cell(frame, QStringLiteral("Температура, C"), "VALUE"), QStringLiteral("23"));
    // Clearing the list empties the table: a frame without answers shows no
    // data, never the rows of the meter read before.
    frame.SetParameters(nullptr);
    EXPECT_EQ(frame.ParametersText(), QString());
    EXPECT_EQ(frame.Info().RecordCount(), 0);

    frame.SetShowNote(false);
    EXPECT_FALSE(frame.ShowNote());
    frame.SetNote(QStringLiteral("Щит 3, подъезд 2"));
    EXPECT_TRUE(frame.ShowNote());
    EXPECT_EQ(frame.Note(), QStringLiteral("Щит 3, подъезд 2"));
    frame.SetNoteWidth(350);
    EXPECT_EQ(frame.NoteWidth(), 350);
    frame.SetInfoHeight(260);
    EXPECT_EQ(frame.InfoHeight(), 260);
    frame.SetInfoHeight(50); // no lower than the panel's minimum
    EXPECT_EQ(frame.InfoHeight(), 200);

    frame.SetPhases(7); // stored as 1
    EXPECT_EQ(frame.Phases(), 1);
}
