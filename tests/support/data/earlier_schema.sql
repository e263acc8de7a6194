-- Schema of the chat server. Safe to load again: existing tables and the initial settings
-- row are kept as they are, and a database of an earlier version gains what it lacks.
-- utf8mb4 holds all of Unicode; utf8mb4_unicode_ci compares like a default MySQL install, so
-- user names, chat ids and markers are unique without regard to letter case.

CREATE TABLE IF NOT EXISTS `quillon_users` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `username` VARCHAR(100) NOT NULL DEFAULT '',
  `password` VARCHAR(255) NOT NULL DEFAULT '',
  `nickname` VARCHAR(255) NOT NULL DEFAULT '',
  `avatar` TEXT NOT NULL DEFAULT (''),
  `salt` VARCHAR(64) NOT NULL DEFAULT '',
  `tokens` BIGINT NOT NULL DEFAULT 0,
  `calls` BIGINT NOT NULL DEFAULT 0,
  `chat_config_json` MEDIUMTEXT NOT NULL DEFAULT (''),
  `chat_roles_json` MEDIUMTEXT NOT NULL DEFAULT (''),
  `expired_time` BIGINT NOT NULL DEFAULT 0,
  `status` TINYINT(1) NOT NULL DEFAULT 0,
  `last_login_at` BIGINT NOT NULL DEFAULT 0,
  `last_login_ip` VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  UNIQUE KEY `username` (`username`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `quillon_user_login_logs` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `username` VARCHAR(100) NOT NULL DEFAULT '',
  `login_ip` VARCHAR(255) NOT NULL DEFAULT '',
  `login_address` VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_user_login_logs_user_id` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `quillon_chat_items` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `chat_id` VARCHAR(100) NOT NULL DEFAULT '',
  `user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `role_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `model` VARCHAR(100) NOT NULL DEFAULT '',
  `title` TEXT NOT NULL DEFAULT (''),
  PRIMARY KEY (`id`),
  UNIQUE KEY `chat_id` (`chat_id`),
  KEY `idx_chat_items_user_id` (`user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `quillon_chat_roles` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `marker` VARCHAR(100) NOT NULL DEFAULT '',
  `name` VARCHAR(255) NOT NULL DEFAULT '',
  `context_json` MEDIUMTEXT NOT NULL DEFAULT (''),
  `hello_msg` TEXT NOT NULL DEFAULT (''),
  `icon` TEXT NOT NULL DEFAULT (''),
  `enable` TINYINT(1) NOT NULL DEFAULT 0,
  `sort` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `marker` (`marker`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `quillon_chat_history` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `chat_id` VARCHAR(100) NOT NULL DEFAULT '',
  `user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `role_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `type` VARCHAR(32) NOT NULL DEFAULT '',
  `icon` TEXT NOT NULL DEFAULT (''),
  `tokens` BIGINT NOT NULL DEFAULT 0,
  `content` MEDIUMTEXT NOT NULL DEFAULT (''),
  PRIMARY KEY (`id`),
  KEY `idx_chat_history_chat_user` (`chat_id`, `user_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `quillon_api_keys` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `created_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `updated_at` DATETIME(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3),
  `user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `value` TEXT NOT NULL DEFAULT (''),
  `last_used_at` BIGINT NOT NULL DEFAULT 0,
  `enabled` TINYINT(1) NOT NULL DEFAULT 1,
  `uses` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_api_keys_user_last_used` (`user_id`, `last_used_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- A key table made before the administrator could disable pool keys and see their use:
-- every key it holds stays enabled, its count starts at 0.
ALTER TABLE `quillon_api_keys`
  ADD COLUMN IF NOT EXISTS `enabled` TINYINT(1) NOT NULL DEFAULT 1 AFTER `last_used_at`,
  ADD COLUMN IF NOT EXISTS `uses` BIGINT NOT NULL DEFAULT 0 AFTER `enabled`;

-- The call each prompt took, until it is recorded or given back (0 held, 1 recorded,
-- 2 returned); the server creates it on a database made before it existed.
CREATE TABLE IF NOT EXISTS `quillon_call_holds` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `token` VARCHAR(32) NOT NULL DEFAULT '',
  `user_id` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `state` TINYINT NOT NULL DEFAULT 0,
  `held_at` BIGINT NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_call_holds_token` (`token`),
  KEY `idx_call_holds_state_held_at` (`state`, `held_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

CREATE TABLE IF NOT EXISTS `quillon_configs` (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `marker` VARCHAR(100) NOT NULL DEFAULT '',
  `config_json` MEDIUMTEXT NOT NULL DEFAULT (''),
  PRIMARY KEY (`id`),
  UNIQUE KEY `marker` (`marker`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

-- The server does not start without the "chat" settings row.
INSERT INTO `quillon_configs` (`marker`, `config_json`)
VALUES ('chat', '{"api_url":"https://api.openai.com/v1/chat/completions","model":"gpt-3.5-turbo","temperature":0.7,"max_tokens":1024,"enable_context":true,"enable_history":true,"api_key":""}')
ON DUPLICATE KEY UPDATE `id` = `id`;
