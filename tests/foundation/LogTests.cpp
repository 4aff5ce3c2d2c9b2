/*
 * Checks that the log blanks the queries of addresses, keys and tokens, and that traces reach the
 * sink only while diagnostic logging is on.
 */
#include <gtest/gtest.h>

#include "foundation/BrevaneLog.h"
#include "foundation/BrevaneSettings.h"
#include "foundation/Defaults.h"

TEST(BrevaneLog, RedactsQueriesOfAddressesOnly) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"opened /tmp/report.pdf?page=2 in Preview", "opened /tmp/report.pdf?\u2026 in Preview"},
      {"file:///Users/me/folder?x=1", "file:///Users/me/folder?\u2026"},
      {"what? a/b?c", "what? a/b?c"},
      {"x?y://z", "x?\u2026"},
      {"no question here", "no question here"},
      {"a  https://h.io/p?q=key\tand\nmore ", "a  https://h.io/p?\u2026\tand\nmore "},
      {"key sk-or-v1-abc123 refused", "key [redacted] refused"},
      {"error: 'sk-or-v1-abc123' is disabled", "error: [redacted] is disabled"},
      {"Authorization: Bearer abc.def done", "Authorization: Bearer [redacted] done"},
      {"task-or-other sk-ore", "task-or-other sk-ore"},
  };
  for (const Case& c : cases) EXPECT_EQ(BrevaneLog::redacted(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(BrevaneLog, WritesOnlyWhileDiagnosticLoggingIsOn) {
  QStringList lines;
  BrevaneLog::setSinkForTesting([&](const QString& l) { lines << l; });
  BrevaneSettings::shared().defaults().resetForTesting();
  BrevaneLog::trace("hidden https://x.io/?q=1");
  EXPECT_TRUE(lines.isEmpty());
  BrevaneSettings::shared().setDiagnosticLogging(true);
  BrevaneLog::trace("seen https://x.io/a?q=1");
  // A quoted argument is replaced whole, so a typed query stays out of the log even while logging
  // is on.
  BrevaneLog::trace("query:", "'secret words'");
  BrevaneSettings::shared().setDiagnosticLogging(false);
  BrevaneLog::trace("hidden again");
  // The sink holds a reference to lines, so it is taken out before that local ends.
  BrevaneLog::setSinkForTesting(nullptr);
  EXPECT_EQ(lines, QStringList({"seen https://x.io/a?\u2026", "query: <private>"}));
}
