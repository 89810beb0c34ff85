-- The account Replicador logs in with on the ORIGIN server: it reads the replicated tables,
-- reads and empties the change log and holds the replication role, nothing else.
-- Load contrib/replicacaodb.sql first: a grant needs its table.
-- Run it as an administrator on the origin server after changing, everywhere below:
--   beleza              the origin database (Banco under ORIGEM)
--   replicador_origem   the account's name (Usuario under ORIGEM)
--   '%'                 the hosts it may log in from, best the Replicador machines only
--   TROQUE-ESTA-SENHA   its password (Senha under ORIGEM)
-- and with one GRANT SELECT line for each replicated table (`produto` is an example).
--   mariadb -h ORIGIN -u root -p < contrib/origin_account.sql
CREATE USER IF NOT EXISTS 'replicador_origem'@'%' IDENTIFIED BY 'TROQUE-ESTA-SENHA';

-- The change log: read in id order, and each applied record deleted. Never INSERT or UPDATE:
-- only the triggers' definer writes records (contrib/who_may_write.sql lists who may).
GRANT SELECT, DELETE ON `beleza`.`replicacaodb` TO 'replicador_origem'@'%';

-- The replication role: only accounts that may write this table can stop others replicating.
GRANT SELECT, INSERT, UPDATE ON `beleza`.`replicador_papel` TO 'replicador_origem'@'%';

-- The replicated tables: their rows are read, never written.
GRANT SELECT ON `beleza`.`produto` TO 'replicador_origem'@'%';
