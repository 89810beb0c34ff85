-- Who may write the tables the program trusts, on the ORIGIN (run as an administrator, in the
-- origin database:  mariadb -h ORIGIN -u root -p beleza < contrib/who_may_write.sql).
--
-- replicacaodb: a record is an order to the program. A forged 'D' deletes destination rows
--   by any column (that is its meaning: a trigger may delete all children of an order), and
--   one forged id near the top of the id column's type uses up the counter, after which every
--   write of the application on a replicated table fails. So nobody but the triggers' definer
--   may INSERT or UPDATE it, and only the program's origin account may DELETE from it. The
--   triggers write it with their definer's privileges: the application's accounts need no
--   grant on it at all, only on their own tables (never a grant ON beleza.*, which covers it).
-- replicador_papel: who may write it may take the replication role and stop the program
--   replicating; only the program's origin account may INSERT or UPDATE it.
-- (On the DESTINATION the same holds for replicador_carga: a forged position makes a resumed
-- --load skip rows, which the load then reports missing; and for replicador_geracao: a
-- generation raised there by hand has the destination refuse every write of the program. Only
-- the program's destination account may write them. Run this file there to check it.)
--
-- Every account listed below other than the triggers' definer and the program's own accounts
-- has a privilege it must not have: revoke it (a global or database-wide grant covers these
-- tables too, so give such an account grants on its own tables instead).
SELECT GRANTEE, '*.*' AS on_what, PRIVILEGE_TYPE
  FROM information_schema.USER_PRIVILEGES
 WHERE PRIVILEGE_TYPE IN ('INSERT', 'UPDATE', 'DELETE', 'DROP', 'ALTER', 'CREATE', 'SUPER')
UNION ALL
SELECT GRANTEE, CONCAT(TABLE_SCHEMA, '.*'), PRIVILEGE_TYPE
  FROM information_schema.SCHEMA_PRIVILEGES
 WHERE TABLE_SCHEMA = DATABASE() AND PRIVILEGE_TYPE IN ('INSERT', 'UPDATE', 'DELETE', 'DROP', 'ALTER', 'CREATE')
UNION ALL
SELECT GRANTEE, CONCAT(TABLE_SCHEMA, '.', TABLE_NAME), PRIVILEGE_TYPE
  FROM information_schema.TABLE_PRIVILEGES
 WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN ('replicacaodb', 'replicador_papel', 'replicador_carga', 'replicador_geracao')
   AND PRIVILEGE_TYPE IN ('INSERT', 'UPDATE', 'DELETE', 'DROP', 'ALTER')
ORDER BY 1, 2, 3;
