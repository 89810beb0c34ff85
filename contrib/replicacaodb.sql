-- The change log Replicador reads from the origin database, oldest `id` first.
-- Load it into the origin database:  mariadb beleza < contrib/replicacaodb.sql
--
-- tipo:   'I' insert, 'U' update, 'D' delete (exact, upper case)
-- tabela: table of the change, of the same name in origin and destination
-- campo, dados:   key column and its value as text; I and U copy every origin row with it
-- campo2, dados2: second column and value; a delete removes the rows matching both pairs
-- criado: when the change was recorded (optional): with it `replicadord --status`, the
--         metrics file and the window tell the age of the oldest pending record.
--         Add it to an existing change log with:
--   ALTER TABLE replicacaodb ADD COLUMN criado TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3);
--
-- Who may write it: a record is an order to Replicador (a forged 'D' deletes destination rows
-- by any column; one forged id at the top of `id`'s range uses up the counter, and every
-- application write on a replicated table then fails). Only the triggers' definer may INSERT
-- or UPDATE it and only the program's origin account may DELETE from it; the triggers write
-- it with their definer's privileges, so the application's accounts need no grant on it
-- (grant them their own tables, never ON beleza.*). contrib/who_may_write.sql lists every
-- account that may. Replicador warns in its log when the next id is within 1 % of the end of
-- `id`'s type; with the log empty, ALTER TABLE replicacaodb AUTO_INCREMENT = 1 sets it back.
CREATE TABLE IF NOT EXISTS `replicacaodb` (
  `id`     BIGINT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
  `tipo`   CHAR(1) NOT NULL,
  `tabela` VARCHAR(64),
  `campo`  VARCHAR(64),
  `dados`  TEXT,
  `campo2` VARCHAR(64),
  `dados2` TEXT,
  `criado` TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The replication role: the one copy of Replicador that may apply this change log, and until
-- when. A copy takes or renews it every few seconds while it runs and gives it up when it
-- stops; a copy that stops answering loses it within a minute. Only accounts that may write
-- this table can take the role, so grant it to the program's origin account alone (nobody
-- else may INSERT or UPDATE it: contrib/who_may_write.sql lists who may).
-- Replicador creates it by itself when its account may. `marca` changes at every renewal: a
-- waiting copy takes the role only once it has seen it unchanged for a whole lease by its own
-- clock (for `espera` seconds once the role was given up while a write may still land). `expira` (the server's time, in UTC) only tells until when the holder counts on it.
-- `geracao` rises each time the role changes hands, and `identidade` (set at the first take)
-- names this change log: every write of the holder carries both to the destination, which
-- refuses a write once a newer generation has written there (the table replicador_geracao,
-- contrib/destination_account.sql).
CREATE TABLE IF NOT EXISTS `replicador_papel` (
  `papel`    VARCHAR(64) NOT NULL PRIMARY KEY,
  `dono`     CHAR(32) NULL,
  `host`     VARCHAR(255) NULL,
  `programa` VARCHAR(64) NULL,
  `pid`      BIGINT NULL,
  `desde`    DATETIME(6) NULL,
  `expira`   DATETIME(6) NOT NULL,
  `marca`    BIGINT NOT NULL DEFAULT 0,
  `espera`   INT NOT NULL DEFAULT 0,
  `geracao`  BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `identidade` CHAR(32) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
-- A table made by an earlier version lacks some of `marca`, `espera`, `geracao` and
-- `identidade`; Replicador adds them when its account may alter the table, otherwise run once
-- what its message names, for the columns the table lacks, e.g. for all four:
--   ALTER TABLE `replicador_papel` ADD COLUMN `marca` BIGINT NOT NULL DEFAULT 0,
--     ADD COLUMN `espera` INT NOT NULL DEFAULT 0, ADD COLUMN `geracao` BIGINT UNSIGNED NOT NULL DEFAULT 0,
--     ADD COLUMN `identidade` CHAR(32) NULL;
INSERT IGNORE INTO `replicador_papel` (`papel`, `expira`) VALUES ('replicacaodb', '2000-01-01 00:00:00');
