/*
 * Checks the handling of SQL as plain text, without a server: quoting identifiers, turning named
 * parameters into markers, and showing values in place of markers. Both scanners are held to one
 * rule: what stands in quotes, backticks or comments stays as it is.
 */
#include "db/sql_text.h"
#include "db/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SqlText, IdentifiersAreQuotedWithInnerBackticksDoubled)
{
    EXPECT_EQ(db::quoteIdentifier("produto"), "`produto`");
    EXPECT_EQ(db::quoteIdentifier("a`b c'd"), "`a``b c'd`");
}

TEST(SqlText, NamedParametersOutsideQuotesBecomeMarkers)
{
    const struct {
        const char* sql;
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"delete from replicacaodb where id=:id", "delete from replicacaodb where id=?", {"id"}},
        {"select * from `a:b` where `c:d` = :dado and x = ':nao'",
         "select * from `a:b` where `c:d` = ? and x = ':nao'",
         {"dado"}},
        {"select 'it''s :x', \"\\\":y\", :z -- :w\n, :v", "select 'it''s :x', \"\\\":y\", ? -- :w\n, ?", {"z", "v"}},
        {"select @@x::y", "select @@x::y", {}},
    };
    // In the third case neither the doubled quote nor the escaped one ends its string, and the
    // line comment ends at the newline, so :v after it counts again. Names are listed in order of
    // appearance, without the colon.
    for (const auto& c : cases) {
        db::ParsedSql parsed = db::parseNamedParameters(c.sql);
        EXPECT_EQ(parsed.text, c.text) << c.sql;
        EXPECT_EQ(parsed.parameters, c.names) << c.sql;
    }
}

TEST(SqlText, MarkersOutsideQuotesAndCommentsAreShownWithTheirValues)
{
    const struct {
        const char* sql;
        std::vector<db::Value> values;
        const char* shown;
    } cases[] = {
        {"delete from `a?b` where `c` = ? and `d` = ?",
         {db::Value::text("x'y"), db::Value::text("2")},
         "delete from `a?b` where `c` = 'x''y' and `d` = '2'"},
        {"select '?', ? /* ? */ -- ?\n, ?",
         {db::Value::null(), db::Value::text("z")},
         "select '?', NULL /* ? */ -- ?\n, 'z'"},
        {"select ?, ?", {db::Value::text("only one")}, "select 'only one', ?"},
    };
    // A question mark inside `a?b` uses up no value, and a marker left without a value stays a
    // question mark.
    for (const auto& c : cases)
        EXPECT_EQ(db::withValuesShown(c.sql, c.values), c.shown) << c.sql;
}
