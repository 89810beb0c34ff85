-- Triggers that fill the change log `replicacaodb` (contrib/replicacaodb.sql) for one table.
-- MariaDB 10.2 or later: CREATE TRIGGER runs here from a stored procedure through EXECUTE IMMEDIATE,
-- which MySQL refuses.
--
-- Load once into the origin database, after replicacaodb.sql:
--   mariadb beleza < contrib/replication_triggers.sql
-- Then, for each table to replicate (it must have a primary key of one or two columns):
--   CALL replicador_create_triggers('beleza', 'produto');   -- again to re-create them
--   CALL replicador_drop_triggers('beleza', 'produto');
--
-- What the triggers write, for key (k) or (k, k2):
--   insert  I  campo=k  dados=new k
--   update  U  campo=k  dados=new k; when the key changes, D of the old key and then I of the new one
--   delete  D  campo=k  dados=old k, campo2=k2 (k again for a one-column key), dados2=old k2 (old k)
-- Values are logged as text (utf8mb4), exact for numbers, strings and dates.
-- Not logged, as no trigger runs for them: TRUNCATE, rows removed or changed by foreign key
-- cascades, and changes made while the triggers are absent.

-- Routines keep the character set of the client that created them, and so do the triggers they
-- make: pinned here, so that a client with a latin1 default can't turn names into '?'.
SET NAMES utf8mb4;

DROP PROCEDURE IF EXISTS replicador_create_triggers;
DROP PROCEDURE IF EXISTS replicador_drop_triggers;
DROP FUNCTION IF EXISTS replicador_quote_name;
DROP FUNCTION IF EXISTS replicador_quote_text;
DROP FUNCTION IF EXISTS replicador_trigger_name;

DELIMITER $$

CREATE FUNCTION replicador_quote_name(p_name VARCHAR(64) CHARACTER SET utf8mb4)
  RETURNS VARCHAR(130) CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  RETURN CONCAT('`', REPLACE(p_name, '`', '``'), '`')$$

-- A string literal that reads back as p_text in the sql_mode this file was loaded in, which is
-- the mode the triggers are created and parsed in. CHAR(92) is the backslash, spelled so that
-- this file itself loads in either backslash mode.
CREATE FUNCTION replicador_quote_text(p_text VARCHAR(64) CHARACTER SET utf8mb4)
  RETURNS VARCHAR(260) CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
BEGIN
  DECLARE v_text VARCHAR(260) CHARACTER SET utf8mb4 DEFAULT p_text;
  IF FIND_IN_SET('NO_BACKSLASH_ESCAPES', @@SESSION.sql_mode) = 0 THEN
    SET v_text = REPLACE(v_text, CHAR(92 USING utf8mb4), CONCAT(CHAR(92 USING utf8mb4), CHAR(92 USING utf8mb4)));
  END IF;
  RETURN CONCAT('''', REPLACE(v_text, '''', ''''''), '''');
END$$

-- Trigger names have 64 characters at most: a longer table name is replaced by its MD5, so that
-- two long names with the same beginning never share (or drop each other's) triggers.
CREATE FUNCTION replicador_trigger_name(p_table VARCHAR(64) CHARACTER SET utf8mb4, p_event CHAR(2))
  RETURNS VARCHAR(64) CHARACTER SET utf8mb4
  DETERMINISTIC NO SQL
  RETURN CONCAT('replicador_', p_event, '_', IF(CHAR_LENGTH(p_table) > 50, MD5(p_table), p_table))$$

CREATE PROCEDURE replicador_drop_triggers(IN p_db VARCHAR(64) CHARACTER SET utf8mb4,
                                          IN p_table VARCHAR(64) CHARACTER SET utf8mb4)
  MODIFIES SQL DATA
  SQL SECURITY INVOKER
BEGIN
  DECLARE v_sql TEXT CHARACTER SET utf8mb4;
  -- EXECUTE IMMEDIATE takes no stored functions: every statement is built into v_sql first.
  SET v_sql = CONCAT('DROP TRIGGER IF EXISTS ', replicador_quote_name(p_db), '.',
                     replicador_quote_name(replicador_trigger_name(p_table, 'ai')));
  EXECUTE IMMEDIATE v_sql;
  SET v_sql = CONCAT('DROP TRIGGER IF EXISTS ', replicador_quote_name(p_db), '.',
                     replicador_quote_name(replicador_trigger_name(p_table, 'au')));
  EXECUTE IMMEDIATE v_sql;
  SET v_sql = CONCAT('DROP TRIGGER IF EXISTS ', replicador_quote_name(p_db), '.',
                     replicador_quote_name(replicador_trigger_name(p_table, 'ad')));
  EXECUTE IMMEDIATE v_sql;
END$$

CREATE PROCEDURE replicador_create_triggers(IN p_db VARCHAR(64) CHARACTER SET utf8mb4,
                                            IN p_table VARCHAR(64) CHARACTER SET utf8mb4)
  MODIFIES SQL DATA
  SQL SECURITY INVOKER
BEGIN
  DECLARE v_keys INT;
  DECLARE v_k1, v_k2, v_binary VARCHAR(64) CHARACTER SET utf8mb4;
  DECLARE v_message VARCHAR(128) CHARACTER SET utf8mb4;
  DECLARE v_sql, v_table, v_log, v_values, v_same, v_where, v_new, v_old, v_old2, v_head TEXT CHARACTER SET utf8mb4;

  -- Every check comes before the first trigger, so a refused table is left as it was. A trigger
  -- whose log table is missing would make every write to the table fail, hence that check too.
  IF p_db IS NULL OR p_table IS NULL THEN
    SET v_message = 'replicador_create_triggers: give the database and the table';
  ELSEIF p_table = 'replicacaodb' THEN
    SET v_message = 'replicador_create_triggers: replicacaodb itself is not replicated';
  ELSEIF NOT EXISTS (SELECT 1 FROM information_schema.TABLES
                     WHERE TABLE_SCHEMA = p_db AND TABLE_NAME = p_table AND TABLE_TYPE = 'BASE TABLE') THEN
    SET v_message = LEFT(CONCAT('replicador_create_triggers: table ', replicador_quote_name(p_db), '.',
                                replicador_quote_name(p_table), ' not found'), 128);
  ELSEIF NOT EXISTS (SELECT 1 FROM information_schema.TABLES
                     WHERE TABLE_SCHEMA = p_db AND TABLE_NAME = 'replicacaodb') THEN
    SET v_message = LEFT(CONCAT('replicador_create_triggers: load contrib/replicacaodb.sql into ',
                                replicador_quote_name(p_db), ' first'), 128);
  END IF;
  IF v_message IS NULL THEN
    SELECT COUNT(*), MAX(IF(SEQ_IN_INDEX = 1, COLUMN_NAME, NULL)), MAX(IF(SEQ_IN_INDEX = 2, COLUMN_NAME, NULL))
      INTO v_keys, v_k1, v_k2
      FROM information_schema.STATISTICS
     WHERE TABLE_SCHEMA = p_db AND TABLE_NAME = p_table AND INDEX_NAME = 'PRIMARY';
    -- Bytes that are not UTF-8 can't be logged as text: in strict mode the log insert, and with
    -- it the user's own write, would fail.
    SELECT MIN(COLUMN_NAME) INTO v_binary
      FROM information_schema.COLUMNS
     WHERE TABLE_SCHEMA = p_db AND TABLE_NAME = p_table AND COLUMN_NAME IN (v_k1, v_k2)
       AND (DATA_TYPE IN ('binary', 'varbinary', 'tinyblob', 'blob', 'mediumblob', 'longblob', 'bit')
            OR CHARACTER_SET_NAME = 'binary');
    IF v_keys = 0 THEN
      SET v_message = LEFT(CONCAT('replicador_create_triggers: ', replicador_quote_name(p_table),
                                  ' has no primary key'), 128);
    ELSEIF v_keys > 2 THEN
      SET v_message = LEFT(CONCAT('replicador_create_triggers: the primary key of ', replicador_quote_name(p_table),
                                  ' has ', v_keys, ' columns; at most 2 are supported'), 128);
    ELSEIF v_binary IS NOT NULL THEN
      SET v_message = LEFT(CONCAT('replicador_create_triggers: key column ', replicador_quote_name(v_binary),
                                  ' is binary and cannot be logged as text'), 128);
    END IF;
  END IF;
  IF v_message IS NOT NULL THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = v_message;
  END IF;

  SET v_table = CONCAT(replicador_quote_name(p_db), '.', replicador_quote_name(p_table));
  SET v_log = CONCAT('INSERT INTO ', replicador_quote_name(p_db),
                     '.`replicacaodb` (tipo, tabela, campo, dados, campo2, dados2) VALUES (');
  SET v_head = CONCAT(', ', replicador_quote_text(p_table), ', ', replicador_quote_text(v_k1), ', ');
  SET v_new = CONCAT('CAST(NEW.', replicador_quote_name(v_k1), ' AS CHAR CHARACTER SET utf8mb4)');
  SET v_old = CONCAT('CAST(OLD.', replicador_quote_name(v_k1), ' AS CHAR CHARACTER SET utf8mb4)');
  SET v_old2 = CONCAT('CAST(OLD.', replicador_quote_name(IFNULL(v_k2, v_k1)), ' AS CHAR CHARACTER SET utf8mb4)');
  SET v_same = CONCAT('NEW.', replicador_quote_name(v_k1), ' <=> OLD.', replicador_quote_name(v_k1));
  SET v_where = CONCAT(replicador_quote_name(v_k1), ' = OLD.', replicador_quote_name(v_k1));
  IF v_k2 IS NOT NULL THEN
    SET v_same = CONCAT(v_same, ' AND NEW.', replicador_quote_name(v_k2), ' <=> OLD.', replicador_quote_name(v_k2));
    SET v_where = CONCAT(v_where, ' AND ', replicador_quote_name(v_k2), ' = OLD.', replicador_quote_name(v_k2));
  END IF;

  CALL replicador_drop_triggers(p_db, p_table);
  SET v_sql = CONCAT(
    'CREATE TRIGGER ', replicador_quote_name(p_db), '.', replicador_quote_name(replicador_trigger_name(p_table, 'ai')),
    ' AFTER INSERT ON ', v_table, ' FOR EACH ROW ',
    v_log, '''I''', v_head, v_new, ', NULL, NULL)');
  EXECUTE IMMEDIATE v_sql;
  SET v_sql = CONCAT(
    'CREATE TRIGGER ', replicador_quote_name(p_db), '.', replicador_quote_name(replicador_trigger_name(p_table, 'ad')),
    ' AFTER DELETE ON ', v_table, ' FOR EACH ROW ',
    v_log, '''D''', v_head, v_old, ', ', replicador_quote_text(IFNULL(v_k2, v_k1)), ', ', v_old2, ')');
  EXECUTE IMMEDIATE v_sql;
  -- UPDATE IGNORE runs AFTER UPDATE triggers also for rows it skipped on a duplicate key, with
  -- NEW holding the key that was refused. A key really moved only if no row has the old key now.
  SET v_sql = CONCAT(
    'CREATE TRIGGER ', replicador_quote_name(p_db), '.', replicador_quote_name(replicador_trigger_name(p_table, 'au')),
    ' AFTER UPDATE ON ', v_table, ' FOR EACH ROW BEGIN',
    ' IF ', v_same, ' THEN ',
      v_log, '''U''', v_head, v_new, ', NULL, NULL);',
    ' ELSEIF NOT EXISTS (SELECT 1 FROM ', v_table, ' WHERE ', v_where, ') THEN ',
      v_log, '''D''', v_head, v_old, ', ', replicador_quote_text(IFNULL(v_k2, v_k1)), ', ', v_old2, '); ',
      v_log, '''I''', v_head, v_new, ', NULL, NULL);',
    ' END IF; END');
  EXECUTE IMMEDIATE v_sql;
END$$

DELIMITER ;
