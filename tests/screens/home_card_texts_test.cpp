/*
 * Checks how byte counts and run times turn into card texts, using tables of input and expected
 * text, and that a notifier reports only a text that differs from the last.
 */
#include <gtest/gtest.h>

#include "screens/home/home_card_texts.h"

TEST(HomeCardTextsTest, ByteCounts)
{
    // The step to PB comes later than the others: 2^50 is still 1024.0 TB, one and a half times
    // that is 1.5 PB, and 2^61, which is 2048 PB, passes the cap.
    const std::pair<JsonNumber, QString> cases[] = {
        {qint64(-1), ""},
        {qint64(0), "0 B"},
        {qint64(512), "512 B"},
        {qint64(1023), "1023 B"},
        {qint64(1024), "1.0 KB"},
        {qint64(1536), "1.5 KB"},
        {qint64(1048576), "1.0 MB"},
        {qint64(1) << 30, "1.0 GB"},
        {qint64(1) << 40, "1.0 TB"},
        {qint64(1) << 50, "1024.0 TB"},
        {(qint64(1) << 50) + (qint64(1) << 49), "1.5 PB"},
        {qint64(1) << 61, "> 1000 PB"},
        {2048.5, "2.0 KB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(HomeCardTexts::traffic(bytes), text) << text.toStdString();
}

TEST(HomeCardTextsTest, RunDurations)
{
    // Hours run on past a day: 97203 is 27 * 3600 + 3. Negative time counts as zero.
    const std::pair<qint64, QString> cases[] = {
        {0, "0:00:00"},      {307, "0:05:07"}, {26 * 3600 + 3 * 60 + 9, "26:03:09"},
        {97203, "27:00:03"}, {-5, "0:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(HomeCardTexts::runDuration(seconds), text);
}

TEST(HomeCardTextsTest, OnlyChangedTextsAreAnnounced)
{
    HomeCardTexts texts;
    int changes = 0;
    QObject::connect(&texts.memoryInfo, &TextNotifier::changed, [&] { ++changes; });
    Connections snapshot;
    snapshot.memory = qint64(4096);
    texts.applyConnections(snapshot, QDateTime::currentDateTimeUtc(), false);
    // The same snapshot again must add no second change.
    texts.applyConnections(snapshot, QDateTime::currentDateTimeUtc(), false);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(texts.runTimeInfo.value(), "0:00:00") << "no start time keeps the last run time";
}
