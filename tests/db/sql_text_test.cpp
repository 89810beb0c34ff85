#include "db/sql_text.h"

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
        {"select * from `a:b` where `c:d` = :dado and x = ':nao'", "select * from `a:b` where `c:d` = ? and x = ':nao'",
         {"dado"}},
        {"select 'it''s :x', \"\\\":y\", :z -- :w\n, :v", "select 'it''s :x', \"\\\":y\", ? -- :w\n, ?", {"z", "v"}},
        {"select @@x::y", "select @@x::y", {}},
    };
    for (const auto& c : cases) {
        db::ParsedSql parsed = db::parseNamedParameters(c.sql);
        EXPECT_EQ(parsed.text, c.text) << c.sql;
        EXPECT_EQ(parsed.parameters, c.names) << c.sql;
    }
}
