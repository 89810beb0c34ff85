/*
 * Checks the life of a statement object on a live server: setting text and parameters, opening,
 * reading rows, and opening again with another value, another text or a changed table. Each test
 * starts from the same three rows in a recreated database, so tests may delete rows or alter the
 * table freely.
 */
#include "db/statement.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

using testsupport::connectionTo;
using testsupport::TestServers;

class StatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& origin = TestServers::instance().origin();
        testsupport::recreateDatabase(origin, "stmt_test");
        origin.sql(
            "CREATE TABLE t (id INT PRIMARY KEY, texto VARCHAR(50));"
            "INSERT INTO t VALUES (1, 'um'), (2, 'it''s \\\\ here'), (3, 'tres');",
            "stmt_test");
        connection = connectionTo(origin, "stmt_test", "Origem");
    }
    std::unique_ptr<db::Connection> connection;
};

TEST_F(StatementTest, ValuesWithQuotesAndBackslashesAreBoundNeverSpliced)
{
    db::Statement query(*connection, "qryTeste");
    query.setText("select id from t where texto = :texto");
    // The first value equals the text of row 2. The second, spliced into the text, would make the
    // condition true for all three rows; bound, it matches none.
    for (const std::string& value : {std::string("it's \\ here"), std::string("x' or '1'='1")}) {
        // The text says :texto, so this also checks that parameter names ignore case.
        query.setParam("TEXTO", db::Value::text(value));
        query.open();
        std::vector<std::string> ids;
        for (; !query.eof(); query.next())
            ids.push_back(query.value(0).literal());
        EXPECT_EQ(ids, (value[0] == 'i' ? std::vector<std::string>{"2"} : std::vector<std::string>{})) << value;
    }
    // The last value of the loop is still set, and its quotes are shown doubled.
    EXPECT_EQ(query.textWithValues(), "select id from t where texto = 'x'' or ''1''=''1'");
}

TEST_F(StatementTest, ReusedObjectClosesThePreviousResult)
{
    db::Statement query(*connection, "qryEu");
    query.setText("select id from t order by id");
    query.open();
    ASSERT_FALSE(query.eof());
    query.setText("select count(*) from t");
    // Rows of the first query were still unread; setting a new text drops them.
    EXPECT_TRUE(query.eof());
    query.open();
    EXPECT_EQ(query.value(0).bytesValue(), "3");
    db::Statement remove(*connection, "qryDelete");
    remove.setText("delete from t where id >= :id");
    remove.setParam("id", db::Value::text("2"));
    EXPECT_EQ(remove.execute(), 2u);
}

TEST_F(StatementTest, UnknownFieldAndParameterNameTheStatement)
{
    db::Statement query(*connection, "qryEu");
    query.setText("select id from t where id = :id");
    // A name that the text lacks is refused here, before anything is sent to the server.
    EXPECT_THROW(query.setParam("outro", db::Value::text("1")), db::DbError);
    query.setParam("id", db::Value::text("1"));
    query.open();
    EXPECT_EQ(query.fieldIndex("ID"), 0u);
    try {
        query.fieldIndex("tipo");
        FAIL();
    } catch (const db::DbError& error) {
        // The prefix is the name given to the constructor, which tells statements apart in a
        // message.
        EXPECT_STREQ(error.what(), "qryEu: Field 'tipo' not found");
    }
}

TEST_F(StatementTest, ReusedStatementFollowsATableThatChanged)
{
    db::Statement query(*connection, "qryTeste");
    query.setText("select * from t where id = :id");
    query.setParam("id", db::Value::text("2"));
    query.open();
    ASSERT_EQ(query.fields().size(), 2u);
    // FIRST moves id from column 0 to 1 and texto from 1 to 2. A statement that kept the two
    // columns of its first run would show wrong fields, so the second open() has to take up the
    // new layout; the parameter keeps its value.
    TestServers::instance().origin().sql("ALTER TABLE t ADD COLUMN extra VARCHAR(5) DEFAULT 'novo' FIRST", "stmt_test");
    query.open();
    ASSERT_EQ(query.fields().size(), 3u);
    EXPECT_EQ(query.value(0).bytesValue(), "novo");
    EXPECT_EQ(query.value(2).bytesValue(), "it's \\ here");
}
