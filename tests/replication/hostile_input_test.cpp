/*
 * Queues awkward change records with record, runs them with applyAll against two live MariaDB
 * servers, and judges the outcome by the destination's rows, the ids still pending and the lines
 * logged to the view. A carried record leaves the log empty and nothing pending; a refused one
 * stays pending and logs three lines.
 */
#include "replication_fixture.h"

// Change records and data a user's database can hold: each is either carried exactly or
// refused with a clear message, the record kept and nothing else disturbed.

using replication::StatusLine;

class HostileInputTest : public ReplicationFixture {};

TEST_F(HostileInputTest, OddNamesAreCarriedExactly)
{
    const char* names[] = {"tabela com espaço",     "ação_ç€",    "x`; DROP TABLE replicacaodb; --",
                           "'); DELETE FROM t; --", "\"quoted\"", "back\\\\slash"};
    for (const char* name : names) {
        view.log.clear();
        // A backtick inside an identifier is escaped by doubling it, so the third name starts x``;
        // DROP once quoted and the rest stays part of the name.
        const std::string quoted = "`" + [&] {
            std::string doubled;
            for (char c : std::string(name)) {
                doubled += c;
                if (c == '`')
                    doubled += c;
            }
            return doubled;
        }() + "`";
        // The name serves as both table and key column. The destination starts with k2, which the
        // D record must remove although the origin still has that row.
        const std::string create = "CREATE TABLE " + quoted + " (" + quoted + " VARCHAR(60) PRIMARY KEY, v INT);";
        onOrigin(create + "INSERT INTO " + quoted + " VALUES ('k''1', 1), ('k2', 2);");
        onDestination(create + "INSERT INTO " + quoted + " VALUES ('k2', 2);");
        const std::string table = name;
        record("I", table, table, "k'1");
        record("D", table, table, "k2", "v", "2");
        applyAll();
        EXPECT_TRUE(view.log.isEmpty()) << name << ": " << view.log.join('\n').toStdString();
        EXPECT_EQ(onDestination("SELECT * FROM " + quoted), "k'1\t1\n") << name;
    }
    EXPECT_EQ(pendingIds(), "NULL");
    // Six tables from the names plus replicacaodb make seven; had the DROP inside the third name
    // run, there would be fewer.
    EXPECT_EQ(onOrigin("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'beleza'"), "7\n")
        << "no statement text ever ran as SQL";
}

TEST_F(HostileInputTest, RecordsThatCannotBeCarriedAreReportedAndKept)
{
    onOrigin("CREATE TABLE t (id INT PRIMARY KEY);INSERT INTO t VALUES (1);");
    onDestination("CREATE TABLE t (id INT PRIMARY KEY);");
    const struct {
        const char* tipo;
        const char* tabela;
        const char* campo;
        const char* campo2;
        const char* expected;  // in the first log line
    } cases[] = {
        {"I", "nao_existe", "id", "", "doesn't exist"},   {"I", "t", "coluna_nao_existe", "", "Unknown column"},
        {"I", "", "id", "", "Incorrect table name"},      {"D", "t", "id", "", "Unknown column ''"},
        {"D", "nao_existe", "id", "id", "doesn't exist"},
    };
    for (const auto& c : cases) {
        view.log.clear();
        // Clears the record the previous case left pending, so that pendingIds below shows this
        // case's id alone.
        onOrigin("DELETE FROM replicacaodb");
        const std::string id = record(c.tipo, c.tabela, c.campo, "1", c.campo2, "1");
        applyAll();
        ASSERT_EQ(view.log.size(), 3) << c.tabela << "/" << c.campo;
        EXPECT_NE(view.log[0].indexOf(QString::fromLatin1(c.expected)), -1) << view.log[0].toStdString();
        EXPECT_EQ(pendingIds(), id) << "the record stays for the next cycle";
    }
}

TEST_F(HostileInputTest, UnknownActionsInsertAndNullsTravelInEveryColumn)
{
    // The nullable columns cover text, binary, date, decimal and floating point types; the
    // origin's rows set id alone, so the rest are NULL.
    const char* create =
        "CREATE TABLE n (id INT PRIMARY KEY, a VARCHAR(5), b BLOB, c DATETIME, d DECIMAL(5,2), e DOUBLE);";
    onOrigin(std::string(create) + "INSERT INTO n (id) VALUES (1), (2);");
    onDestination(create);
    record("X", "n", "id", "1");
    record("", "n", "id", "2");
    applyAll();
    EXPECT_TRUE(view.log.isEmpty()) << view.log.join('\n').toStdString();
    EXPECT_EQ(onDestination("SELECT * FROM n"), "1\tNULL\tNULL\tNULL\tNULL\tNULL\n2\tNULL\tNULL\tNULL\tNULL\tNULL\n");
}

TEST_F(HostileInputTest, BlobsJustUnderAndOverTheServerPacketLimit)
{
    const std::string limit = trimmed(onDestination("SELECT @@max_allowed_packet"));
    const char* create = "CREATE TABLE grande (id INT PRIMARY KEY, dados LONGBLOB);";
    onOrigin(create);
    onDestination(create);
    const long long packet = std::stoll(limit);
    // The origin may hold rows larger than the destination accepts: under the destination's
    // limit a blob is carried byte for byte; over it the record is refused and kept.
    // The origin's own limit comes back however the test ends, for the tests after it.
    struct RestoredPacketLimit {
        // Read when restored is constructed, so restored must stay above the SET GLOBAL or it
        // would save the raised value.
        std::string value = trimmed(origin().sql("SELECT @@max_allowed_packet"));
        ~RestoredPacketLimit()
        {
            try {
                origin().sql("SET GLOBAL max_allowed_packet = " + value + ";");
            } catch (const std::exception& error) {
                ADD_FAILURE() << "max_allowed_packet not restored: " << error.what();
            }
        }
    } restored;
    origin().sql("SET GLOBAL max_allowed_packet = 64 * 1024 * 1024;");
    // A session takes its max_allowed_packet from the global value when it connects, so the open
    // one would keep the old limit.
    origem->close();
    // REPEAT writes two bytes per count: with a limit of 16777216 this blob has 16769024 bytes,
    // 8192 under it, and the next has 16785408, 8192 over it.
    onOrigin("INSERT INTO grande VALUES (1, REPEAT(0x00FF, " + std::to_string(packet / 2 - 4096) + "));");
    onOrigin("INSERT INTO grande VALUES (2, REPEAT(0x0A00, " + std::to_string(packet / 2 + 4096) + "));");
    record("I", "grande", "id", "1");
    record("I", "grande", "id", "2");
    applyAll();
    EXPECT_EQ(onDestination("SELECT id, MD5(dados) FROM grande"),
              onOrigin("SELECT id, MD5(dados) FROM grande WHERE id = 1"));
    ASSERT_EQ(view.log.size(), 3) << view.log.join('\n').toStdString();
    EXPECT_EQ(pendingIds(), "2");
}
