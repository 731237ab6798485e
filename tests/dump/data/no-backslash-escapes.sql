SET NAMES utf8mb4;
SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_BACKSLASH_ESCAPES';
CREATE TABLE `notes` (
  `id` int NOT NULL,
  `text` varchar(100),
  `path` varchar(100),
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
INSERT INTO `notes` VALUES (1,'It''s Ã©tÃ© \ here','C:\dir\fichier'),(2,'Ligne
suivante Ã©tape','plain');
SET SQL_MODE=@OLD_SQL_MODE;
INSERT INTO `notes` VALUES (3,'back\'slash Ã©','x');
