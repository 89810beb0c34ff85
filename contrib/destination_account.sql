-- The account Replicador logs in with on the DESTINATION server: it writes the replicated
-- tables, nothing else.
-- Run it as an administrator on the destination server after changing, everywhere below:
--   beleza               the destination database (Banco under DESTINO)
--   replicador_destino   the account's name (Usuario under DESTINO)
--   '%'                  the hosts it may log in from, best the Replicador machines only
--   TROQUE-ESTA-SENHA    its password (Senha under DESTINO)
-- and with one GRANT line for each replicated table (`produto` is an example).
-- The database must exist first; on a new, empty server make it:
--   CREATE DATABASE IF NOT EXISTS beleza CHARACTER SET utf8mb4;
-- and grant CREATE with every table it does not have yet (the line further below).
--   mariadb -h DESTINATION -u root -p < contrib/destination_account.sql
CREATE USER IF NOT EXISTS 'replicador_destino'@'%' IDENTIFIED BY 'TROQUE-ESTA-SENHA';

-- Each replicated table: rows are looked up, inserted, updated and deleted.
GRANT SELECT, INSERT, UPDATE, DELETE ON `beleza`.`produto` TO 'replicador_destino'@'%';

-- The write fence: Replicador raises, inside every write transaction, the generation of the
-- replication role kept here for its change log, and the destination refuses the write of a
-- copy whose generation is older (a copy that was paused, or whose clock jumped, while another
-- took its place). Replicador creates this table by itself when its account may (then grant
-- CREATE on it too, in the same statement); made here, it needs no CREATE. Without these
-- grants Replicador still writes, without the fence, says so in its log, and --check fails.
CREATE TABLE IF NOT EXISTS `beleza`.`replicador_geracao` (
  `origem`   CHAR(32) NOT NULL PRIMARY KEY,
  `geracao`  BIGINT UNSIGNED NOT NULL,
  `escritas` BIGINT UNSIGNED NOT NULL DEFAULT 0
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
GRANT SELECT, INSERT, UPDATE ON `beleza`.`replicador_geracao` TO 'replicador_destino'@'%';
-- No other account may write it: a generation raised by hand stops replication until the
-- role changes hands that many times (contrib/who_may_write.sql shows who may).

-- Only for a table that Replicador is to create on the destination, grant CREATE too, in
-- the same statement (a table that does not exist yet can be named only along with CREATE):
-- GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON `beleza`.`produto` TO 'replicador_destino'@'%';

-- Only for `replicadord --load`: it keeps its position on the destination in the table
-- replicador_carga, which it creates at its first run and then reads, writes (REPLACE: INSERT
-- and DELETE) and clears at the end of each table. No other account may write it: a position
-- it did not write makes a resumed load skip rows (the load then reports them missing and fails).
-- GRANT SELECT, INSERT, DELETE, CREATE ON `beleza`.`replicador_carga` TO 'replicador_destino'@'%';
