/*
 * Checks the two conversions between stored timestamps and text: format_brazil_datetime turns
 * stored UTC text into day/month/year local time, and sqlite_utc writes an instant as SQLite's UTC
 * text.
 */
#include <gtest/gtest.h>

#include "dashboard/page_datetime.h"
#include "page_fixture.h"

namespace tarvix::dashboard {
namespace {

TEST(BrDatetime, ShowsStoredTimesInLocalTime) {
  test::TimeZone zone("UTC+3");  // POSIX sign: three hours behind UTC, no summer time
  struct Case {
    std::optional<std::string> stored;
    const char* shown;
  };
  // With local time three hours behind UTC, 12:00 UTC shows as 09:00. 12:00:59 at -01:30 is
  // 13:30:59 UTC, so it shows 10:30 with the seconds dropped. A bare date is midnight UTC, so it
  // shows the previous evening. Text that does not parse as a real date and time comes back
  // unchanged.
  const Case cases[] = {
      {"2024-05-01 12:00:00", "01/05/2024 09:00"},
      {"2024-05-01T12:00:00+00:00", "01/05/2024 09:00"},
      {"2024-05-01T12:00:00Z", "01/05/2024 09:00"},
      {"2024-05-01T12:00:00.123456+02:00", "01/05/2024 07:00"},
      {"2024-05-01T12:00:59-0130", "01/05/2024 10:30"},
      {"2024-05-01T12:00", "01/05/2024 09:00"},
      {"2024-05-01", "30/04/2024 21:00"},
      {std::nullopt, "—"},
      {"", "—"},
      {"ontem", "ontem"},
      {"2024-02-30 10:00:00", "2024-02-30 10:00:00"},
      {"2024-05-01 25:00:00", "2024-05-01 25:00:00"},
      {"2024-05-01 12:00:00 extra", "2024-05-01 12:00:00 extra"},
      {"<b>2024</b>", "<b>2024</b>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_brazil_datetime(c.stored), c.shown) << c.stored.value_or("(absent)");
  }
}

TEST(BrDatetime, SqliteTextOfAnInstant) {
  // The +02:00 offset moves 14:30:07.5 to 12:30:07 UTC, and the half second is dropped.
  EXPECT_EQ(sqlite_utc(test::at("2024-05-01T14:30:07.5+02:00")), "2024-05-01 12:30:07");
}

}  // namespace
}  // namespace tarvix::dashboard
