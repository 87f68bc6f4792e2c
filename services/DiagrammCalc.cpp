/*
 * Builds the information table and the three-phase vector diagram from a meter answer's parameter
 * list. FillInfo reads the values through TInfoBuilder, which formats each row and drops rows
 * whose total reports an error; on three phases it also fills a TDiagramValues with currents,
 * voltages, power factors, reactive directions and phase angles. ComputeDiagram turns those values
 * and the picture settings into angles and vector end points in pixels, and Draw3Diagram paints
 * that geometry as circles, arrows and labels onto a square white image. The angles between
 * voltage and current come from CurrentAngle in both the table and the drawing, so the last table
 * row matches the picture.
 */
#include "DiagrammCalc.h"

#include "AnswerKeys.h"
#include "wTrans.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "ArrowUnit.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;

// Phase colours of the diagram: yellow, green, red.
const QColor kPhaseColours[3] = {QColor(0xFF, 0xFF, 0x00), QColor(0x00, 0x80, 0x00), QColor(0xFF, 0x00, 0x00)};

}  // namespace

// The first character is a mark unless the second is '.', as in a plain "0.95": "10.95" gives "L"
// and callers read the number from the second character, "0.95"; a first character other than 1 or
// 2 gives "C".
QString ParseCoef(const QString& text)
{
    if (text.isEmpty())
        return {};
    if (text.size() == 1 || text.at(1) != QLatin1Char('.')) {
        const QChar c = text.at(0);
        if (c == QLatin1Char('2'))
            return QStringLiteral(" ");
        if (c == QLatin1Char('1'))
            return QStringLiteral("L");
        return QStringLiteral("C");
    }
    return {};
}

double SafeDiv(double a, double b)
{
    // Divides the second argument by the first, giving 0 when the first is 0.
    return a == 0 ? 0.0 : b / a;
}

QString FormatFloat(const QString& pattern, double value, const QLocale& locale)
{
    // Decimals come from the pattern, and digit groups only from a ',' before its point:
    // "#,##0.00" groups by the locale and shows two places, "0.000" does not group.
    const int decimals = DisplayFormatDecimals(pattern, 0);
    const qsizetype dot = pattern.indexOf(QLatin1Char('.'));
    const bool group = pattern.left(dot < 0 ? pattern.size() : dot).contains(QLatin1Char(','));
    QLocale loc(locale);
    loc.setNumberOptions(group ? QLocale::DefaultNumberOptions : QLocale::OmitGroupSeparator);
    // Rounded once, the shared way; the locale only adds its separators.
    return loc.toString(RoundDecimals(value, decimals), 'f', decimals);
}

QPoint VectorEnd(QPoint centre, double angleDeg, int length)
{
    // The angle is brought into 0..360 first, -90 becoming 270; since image y grows downward,
    // growing angles turn clockwise on screen, and both offsets are truncated toward zero.
    const double a = angleDeg - 360.0 * std::floor(angleDeg / 360.0);
    const double rad = a / DEG_PER_RAD;
    return {centre.x() + int(std::trunc(std::cos(rad) * length)),
            centre.y() + int(std::trunc(length * std::sin(rad)))};
}

namespace {

// Angle between voltage and current of phase n (0..2), before normalising.
double CurrentAngle(const TDiagramValues& v, int n)
{
    const bool reversed = v.Reversed(n + 1);
    // The reactive direction sets the sign, flipped when reversed; a direction of 0 gives angle 0
    // before the reversal.
    int c = 0;
    if (v.ReactiveDir[n] > 0)
        c = reversed ? -1 : 1;
    else if (v.ReactiveDir[n] < 0)
        c = reversed ? 1 : -1;
    // A power factor outside -1..1 is taken at the nearest bound.
    const double pf = std::clamp(v.PF[n], -1.0, 1.0);
    // PF 0.5 with direction 1 gives 60; reversed, the same reading gives -60 + 180 = 120.
    double alpha = std::acos(pf) * DEG_PER_RAD * c;
    if (reversed)
        alpha += 180;
    return alpha;
}

double NormaliseAngle(double alpha)
{
    // CurrentAngle's results lie in -180..360, so one step brings them into 0..360 excluded: -60
    // becomes 300, 360 becomes 0.
    do {
        if (alpha >= 360)
            alpha -= 360;
        else if (alpha < 0)
            alpha += 360;
    } while (std::fabs(alpha) > 360);
    return alpha;
}

}  // namespace

TDiagramGeometry ComputeDiagram(const TDiagramValues& v, const TDiagramSettings& s)
{
    TDiagramGeometry g;
    // The angles do not depend on the picture, so they exist even without one.
    for (int n = 0; n < 3; ++n)
        g.AngleUI[n] = NormaliseAngle(CurrentAngle(v, n));
    // Without a picture size Valid stays false and only AngleUI is set.
    if (s.Size < 1)
        return g;
    // The largest of the three voltages and the nominal one spans half the picture, so no voltage
    // vector leaves it: voltages up to 200 with a nominal 200 on a 400-pixel picture give k = 1
    // volt per pixel and R = 200.
    const double vref = std::max({v.U[0], v.U[1], v.U[2], s.UNom});
    const double k = vref / (s.Size / 2.0);
    g.Centre = QPoint(s.Size / 2, s.Size / 2);
    g.K = k;
    // A k of 0 (all voltages and the nominal 0) or one that is not finite leaves Valid false and
    // no vectors.
    if (k == 0 || !std::isfinite(k))
        return g;
    g.Valid = true;
    g.R = int(std::trunc(s.UNom / k));
    // The inner circle has three quarters of the radius: R 200 gives 150.
    g.RInner = g.R - g.R / 4;

    auto vec = [&g](double angle, int length) {
        return TDiagramVector{VectorEnd(g.Centre, angle, length), angle, length};
    };
    // Each phase's angle adds the next phase difference: readings of 120 each from start 0 give
    // 120, 240 and 360 for phases 2, 3 and 1.
    const double a2 = s.StartAngle + v.Phi12;
    const double a3 = s.StartAngle + v.Phi12 + v.Phi23;
    const double a1 = s.StartAngle + v.Phi12 + v.Phi23 + v.Phi31;
    const double base[3] = {a1, a2, a3};

    g.Axes = {vec(a2, g.R), vec(a3, g.R)};
    for (int n = 0; n < 3; ++n)
        g.Voltages[n] = vec(base[n], int(std::trunc(v.U[n] / k)));

    // Pixels per ampere: the inner circle is the maximum current.
    const double kI = s.IMax > 0 ? (g.R - g.R / 4.0) / s.IMax : 0.0;
    // With R 200 and IMax 10, kI is 15 pixels per ampere; an IMax of 0 or less makes every current
    // vector 0 long, and any current is clipped at the inner circle whatever the Scale.
    for (int n = 0; n < 3; ++n) {
        const double len = std::trunc(v.I[n] * kI * s.Scale);
        const int length = int(std::min(len, double(g.RInner)));
        // The current's angle is the raw CurrentAngle added to its voltage's angle; VectorEnd
        // normalises the sum only for the end point.
        g.Currents[n] = vec(base[n] + CurrentAngle(v, n), length);
    }
    return g;
}

namespace {

void WriteText(QPainter& p, int size, const QString& text, const QColor& colour, const QFont& font,
               QPoint at)
{
    p.setFont(font);
    p.setPen(colour);
    const QFontMetrics fm(font);
    const int w = fm.horizontalAdvance(text);
    const int h = fm.height();
    // The label starts 5 pixels right of and below the point and is pushed back inside the square;
    // a label wider than the picture starts at 0.
    const int x = std::max(0, std::min(at.x() + 5, size - w));
    const int y = std::max(0, std::min(at.y() + 5, size - h));
    p.drawText(QRect(x, y, w, h), Qt::AlignLeft | Qt::AlignTop, text);
}

TArrowInfo VectorArrow(QPoint centre, QPoint end, const QColor& colour, int width, Qt::PenStyle style)
{
    TArrowInfo a;
    a.X1 = centre.x();
    a.Y1 = centre.y();
    a.X2 = end.x();
    a.Y2 = end.y();
    a.Color = colour;
    a.Width = width;
    a.Style = style;
    a.EndMarker = TArrowMarker{amkOpen, 16, 10, 0};
    return a;
}

}  // namespace

QImage Draw3Diagram(int size, double scale, double iMax, double uNom, double startAngle, TDiagramValues& v)
{
    // A size below 1 gives a null image, an invalid geometry a blank white one; otherwise the
    // computed angles are written back into the caller's values.
    if (size < 1)
        return {};
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const TDiagramGeometry g = ComputeDiagram(v, TDiagramSettings{uNom, iMax, scale, size, startAngle});
    if (!g.Valid)
        return image;
    v.AngleUI = g.AngleUI;

    QPainter p(&image);
    p.setBrush(Qt::NoBrush);

    QPen pen(QColor(0x80, 0x80, 0x80));
    pen.setWidth(3);
    p.setPen(pen);
    p.drawEllipse(g.Centre, g.R, g.R);
    pen.setColor(QColor(0xC0, 0xC0, 0xC0));
    p.setPen(pen);
    p.drawEllipse(g.Centre, g.RInner, g.RInner);

    // The axes use the colours of phases 2 and 3, whose angles they follow.
    DrawArrow(p, VectorArrow(g.Centre, g.Axes[0].End, kPhaseColours[1], 1, Qt::SolidLine));
    DrawArrow(p, VectorArrow(g.Centre, g.Axes[1].End, kPhaseColours[2], 1, Qt::SolidLine));

    QFont bold;
    bold.setPointSize(24);
    bold.setBold(true);
    QFont regular;
    regular.setPointSize(16);
    for (int n = 0; n < 3; ++n) {
        DrawArrow(p, VectorArrow(g.Centre, g.Voltages[n].End, kPhaseColours[n], 3, Qt::SolidLine));
        WriteText(p, size, QStringLiteral("U%1").arg(n + 1), kPhaseColours[n], bold, g.Voltages[n].End);
    }
    for (int n = 0; n < 3; ++n) {
        DrawArrow(p, VectorArrow(g.Centre, g.Currents[n].End, kPhaseColours[n], 2, Qt::DashDotDotLine));
        WriteText(p, size, QStringLiteral("I%1").arg(n + 1), kPhaseColours[n], regular, g.Currents[n].End);
    }
    return image;
}

namespace {

// "0." followed by as many zeros as the reference has decimals (all its
// characters when it has no "."): the meter's own precision for the quantity.
QString PrecisionFormat(const QString& reference)
{
    const int dot = reference.indexOf(QLatin1Char('.'));
    // "1.234" gives "0.000", "50" gives "0.00", and an empty reference "0.", which has no
    // decimals.
    const int zeros = dot < 0 ? int(reference.size()) : int(reference.size()) - dot - 1;
    return QStringLiteral("0.") + QString(zeros, QLatin1Char('0'));
}

// Collects table rows from the parameter list, which it holds by reference and which so must
// outlive it; Num gives 0 for text that is no number.
class TInfoBuilder
{
public:
    TInfoBuilder(const TStringList& params, const QLocale& locale) : FParams(params), FLocale(locale) {}

    QString Val(QLatin1StringView key) const { return FParams.Values(key); }
    double Num(QLatin1StringView key) const { return GetFloat(Val(key)); }
    // One format a column: the table writes its numbers without digit groups,
    // whatever a row's pattern asks, so that a total of four digits does not
    // stand grouped beside one written plain.
    QString Fmt(QString pattern, double v) const
    {
        pattern.remove(u',');
        return FormatFloat(pattern, v, FLocale);
    }

    // Adds a row unless its total reports a meter error; with a format, every
    // non-empty text is read as a number and written back in that format.
    void Add(const char* key, const char* def, const QString& format, QString v1, QString v2, QString v3,
             QString total, QRgb colour = 0)
    {
        // Only the total is checked for the error text; a row whose phase values carry it is kept.
        if (total.contains(QLatin1String("ERROR"), Qt::CaseInsensitive))
            return;
        if (!format.isEmpty()) {
            // A text that is no number is written as 0 in the format: "abc" with "0.00" becomes
            // "0.00".
            for (QString* s : {&v1, &v2, &v3, &total})
                if (!s->isEmpty())
                    *s = Fmt(format, GetFloat(*s));
        }
        Rows.append(TInfoRow{Translate(QString::fromLatin1(key), QString::fromUtf8(def)), v1, v2, v3, total,
                             colour});
    }

    QVector<TInfoRow> Rows;

private:
    const TStringList& FParams;
    QLocale FLocale;
};

}  // namespace

TInfoResult FillInfo(const TStringList& parameters, uint8_t phases, const TDiagramSettings& settings,
                     const QLocale& locale, TDateTime now)
{
    TInfoResult result;
    TInfoBuilder b(parameters, locale);
    TDiagramValues& w = result.Values;

    // The answer's date and time fields, joined, are read as YYMMDDhhmmss, with missing fields
    // taken from now.
    const TDateTime dt = GetShortDateTime(b.Val(AnswerKey::Date) + b.Val(AnswerKey::Time), now);
    b.Add("AboutSerial", "Серийный №", {}, {}, {}, {}, b.Val(AnswerKey::Number));
    b.Add("AboutDate", "Дата", {}, {}, {}, {}, FormatDateTime(QStringLiteral("dd.mm.yyyy"), dt));
    b.Add("AboutTime", "Время", {}, {}, {}, {}, FormatDateTime(QStringLiteral("hh:nn:ss"), dt));
    b.Add("Temp", "Температура, C", QStringLiteral("0"), {}, {}, {}, b.Val(AnswerKey::Temperature));

    // A 32-bit word: read unsigned, so that a set top bit keeps the word
    // instead of overflowing into "not a number".
    bool ok = false;
    const uint32_t status = b.Val(AnswerKey::StatusInfo).trimmed().toUInt(&ok, 16);
    w.Status = ok ? int(status) : 0;

    if (phases == 3) {
        // Each quantity takes the precision of its phase-1 reading for every phase and the total.
        const QString fI = PrecisionFormat(b.Val(AnswerKey::Current1));
        const QString fU = PrecisionFormat(b.Val(AnswerKey::Voltage1));
        const QString fF = PrecisionFormat(b.Val(AnswerKey::Supply));
        const QString fP = PrecisionFormat(b.Val(AnswerKey::CurActive1));
        const QString fQ = PrecisionFormat(b.Val(AnswerKey::ReactivePower1Plus));

        const QLatin1StringView cur[3] = {AnswerKey::Current1, AnswerKey::Current2,
                                          AnswerKey::Current3};
        const QLatin1StringView vol[3] = {AnswerKey::Voltage1, AnswerKey::Voltage2,
                                          AnswerKey::Voltage3};
        const QLatin1StringView pow[3] = {AnswerKey::Power1, AnswerKey::Power2, AnswerKey::Power3};
        const QLatin1StringView act[3] = {AnswerKey::CurActive1, AnswerKey::CurActive2,
                                          AnswerKey::CurActive3};
        const QLatin1StringView qp[3] = {AnswerKey::ReactivePower1Plus,
                                         AnswerKey::ReactivePower2Plus,
                                         AnswerKey::ReactivePower3Plus};
        const QLatin1StringView qm[3] = {AnswerKey::ReactivePower1Minus,
                                         AnswerKey::ReactivePower2Minus,
                                         AnswerKey::ReactivePower3Minus};

        double s = 0, p = 0, pfSum = 0;
        QString pfText[3], actText[3], fullText[3];
        for (int n = 0; n < 3; ++n) {
            w.I[n] = b.Num(cur[n]);
            w.U[n] = b.Num(vol[n]);
            s += w.U[n] * w.I[n];
            p += b.Num(act[n]);
            // A positive plus reading wins when both are positive; neither gives 0.
            w.ReactiveDir[n] = b.Num(qp[n]) > 0 ? 1 : (b.Num(qm[n]) > 0 ? -1 : 0);

            const QString raw = b.Val(pow[n]);
            const QString mark = ParseCoef(raw);
            // With a mark, up to ten characters after the first are read as the power factor.
            w.PF[n] = GetFloat(mark.isEmpty() ? raw : raw.mid(1, 10));
            const bool rev = w.Reversed(n + 1);
            const QString sign = rev ? QStringLiteral("-") : QString();
            // "10.95" on a phase that is not reversed gives "0.950 L" in a locale with a '.'
            // point; a reversed phase adds a leading minus.
            pfText[n] = sign + b.Fmt(QStringLiteral("0.000"), w.PF[n]) + QLatin1Char(' ') + mark;
            pfSum += (rev ? -1 : 1) * w.PF[n];
            actText[n] = sign + b.Fmt(fP, b.Num(act[n]));
            // Written at full precision so that Add's format does the only rounding.
            fullText[n] = QString::number(w.U[n] * w.I[n], 'g', 17);
        }
        w.Phi12 = b.Num(AnswerKey::UL1UL2);
        w.Phi23 = b.Num(AnswerKey::UL2UL3);
        w.Phi31 = b.Num(AnswerKey::UL3UL1);

        const QString grouped = QStringLiteral("#,##0.00");
        b.Add("Current1", "Сила тока, A", fI, b.Val(cur[0]), b.Val(cur[1]), b.Val(cur[2]), {});
        b.Add("Voltage1", "Напряжение, V", fU, b.Val(vol[0]), b.Val(vol[1]), b.Val(vol[2]), {});
        b.Add("Power", "Коэффициент мощности", {}, pfText[0], pfText[1], pfText[2],
              b.Fmt(QStringLiteral("0.000"), pfSum / 3));
        b.Add("Supply", "Частота, Hz", fF, {}, {}, {}, b.Val(AnswerKey::Supply));
        b.Add("CurActive", "Активная мощность", {}, actText[0], actText[1], actText[2], b.Fmt(fP, p));
        b.Add("RePowerPlus", "Реактивная мощность +", fQ, b.Val(qp[0]), b.Val(qp[1]), b.Val(qp[2]), {});
        b.Add("RePowerMinus", "Реактивная мощность -", fQ, b.Val(qm[0]), b.Val(qm[1]), b.Val(qm[2]), {});
        // Fmt removes the ',' of grouped, so these rows take only its two decimals.
        b.Add("FullPower", "Полная мощность, VA", grouped, fullText[0], fullText[1], fullText[2],
              QString::number(s, 'g', 17));
        b.Add("UL1UL2", "U1-U2 угол между векторами фазных напряжений", grouped, {},
              QString::number(w.Phi12, 'g', 17), {}, {});
        // The U1-U3 row shows 360 minus the U3-U1 reading: 120 gives 240.
        b.Add("UL1UL3", "U1-U3 угол между векторами фазных напряжений", grouped, {}, {},
              QString::number(360 - w.Phi31, 'g', 17), {});
        b.Add("UL2UL3", "U2-U3 угол между векторами фазных напряжений", grouped, {}, {},
              QString::number(w.Phi23, 'g', 17), {});
        // SafeDiv(s, p) is p / s, active over apparent power, and 0 when s is 0.
        b.Add("CosF", "Коэффициент акт. мощности", grouped, {}, {}, {}, QString::number(SafeDiv(s, p), 'g', 17),
              INFO_ROW_GREY);

        // The angles of the last row are those the drawing computes.
        const TDiagramGeometry g = ComputeDiagram(w, settings);
        w.AngleUI = g.AngleUI;
        // ComputeDiagram runs even without a picture for the angles; Draw3Diagram, when there is
        // one, computes the geometry again from the same settings values.
        if (settings.Size > 0)
            result.Diagram = Draw3Diagram(settings.Size, settings.Scale, settings.IMax, settings.UNom,
                                          settings.StartAngle, w);
        b.Add("AnglesUI", "Углы между векторами фазного напряжения и тока", grouped,
              QString::number(w.AngleUI[0], 'g', 17), QString::number(w.AngleUI[1], 'g', 17),
              QString::number(w.AngleUI[2], 'g', 17), {}, INFO_ROW_GREY);
    } else {
        const QString f2 = QStringLiteral("0.00");
        b.Add("Current", "Сила тока, A", f2, {}, {}, {}, b.Val(AnswerKey::Current));
        b.Add("Voltage", "Напряжение, V", f2, {}, {}, {}, b.Val(AnswerKey::Voltage));
        // The kind mark of the first two characters leads the number read from the second on.
        const QString power = b.Val(AnswerKey::Power);
        // The error check comes before the total is built, since Add sees only the built text.
        if (!power.contains(QLatin1String("ERROR"), Qt::CaseInsensitive)) {
            const QString total =
                power.isEmpty() ? QString() : ParseCoef(power.left(2)) + b.Fmt(f2, GetFloat(power.mid(1, 10)));
            b.Add("Power", "Коэффициент мощности", {}, {}, {}, {}, total);
        }
        b.Add("Supply", "Частота, Hz", f2, {}, {}, {}, b.Val(AnswerKey::Supply));
        // The meter answers a power (current × voltage × power factor), as on three phases.
        b.Add("CurActive", "Активная мощность", f2, {}, {}, {}, b.Val(AnswerKey::CurActive));
    }
    result.Rows = std::move(b.Rows);
    return result;
}
