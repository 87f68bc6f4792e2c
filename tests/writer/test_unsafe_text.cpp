// The writer's builders of jobs whose values a user types (a new address, the three passwords),
// run against the meter emulator: a value that would change the frame it travels in never
// reaches the meter: the builder refuses what does not fit its field, the session the rest.

#include "SessionFixture.h"
#include "UnsafeTexts.h"
#include "wjobs.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(WriterUnsafeText, TypedValuesThatWouldChangeTheFrameAreNotSent)
{
    struct Builder
    {
        const char* Name;
        std::function<bool(TElectricMeter&, const QString&)> Generate;
        const char* Wire; // where a safe value lands
        bool Fixed8;      // the field takes exactly 8 characters: short texts are padded
    };
    const Builder builders[] = {
        {"address", GenerateAddressJob, "600101FF", false},
        {"full-access password", GenerateFillPasswordJob, nullptr, true},
        {"read password", GenerateReadPasswordJob, nullptr, true},
        {"remote password", GenerateRemotePasswordJob, nullptr, true},
    };
    for (const Builder& builder : builders) {
        QList<TUnsafeText> rows = UnsafeTexts();
        rows << TUnsafeText{"safe", QStringLiteral("87654321")};
        for (const TUnsafeText& row : rows) {
            SCOPED_TRACE(std::string(builder.Name) + ": " + row.Name);
            const bool safe = row.Name == std::string("safe");
            TSessionBench b;
            b.UseTcp();
            QString text = row.Text;
            if (builder.Fixed8 && text.size() < 8)
                text = text.leftJustified(8, QLatin1Char('0'));
            if (!builder.Generate(b.meter, text)) {
                // A value that does not even fit the field (a password is 8 characters) is
                // refused by the builder itself: no job, so nothing can reach the meter.
                EXPECT_FALSE(safe);
                EXPECT_EQ(b.meter.JobCount(), 0);
                continue;
            }
            b.meter.RunJobs();
            ASSERT_TRUE(b.WaitFinished(1, safe ? 20000 : 5000));
            ASSERT_TRUE(WaitAtRest(b.meter));
            EXPECT_EQ(b.sim->read("0A0067FF").value, "01") << "the relay stays closed";
            if (safe) {
                // The same builder and session carry a safe value to the meter.
                EXPECT_TRUE(b.rec.errors.isEmpty()) << b.ErrorCodes().join(',').toStdString();
                EXPECT_EQ(b.SentCount("\001W1"), 1);
                if (builder.Wire) {
                    EXPECT_EQ(b.sim->read(builder.Wire).value, "87654321");
                }
                continue;
            }
            EXPECT_EQ(b.ErrorCodes(), QStringList{QString::number(MERR_UNSAFE_VALUE)});
            EXPECT_EQ(b.meter.JobAt(0)->Result(), JR_UNSAFE_VALUE);
            EXPECT_EQ(b.meter.LastCmd(), b.meter.JobAt(0));
            EXPECT_TRUE(b.rec.sent.isEmpty()) << b.rec.sent.join('|').toStdString();
            EXPECT_TRUE(b.sim->transcript().isEmpty()) << b.Transcript();
            // The log names the command that was not sent.
            EXPECT_TRUE(b.rec.logs.join('\n').contains(b.meter.JobAt(0)->Command.Value))
                << b.rec.logs.join('\n').toStdString();
            EXPECT_EQ(b.sim->read("600101FF").value, "12345678");
        }
    }
}

} // namespace
