/*M!999999\- enable the sandbox mode */ 
-- MariaDB dump 10.19  Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)
--
-- Host: localhost    Database: fixture_shop
-- ------------------------------------------------------
-- Server version	10.11.19-MariaDB-0+deb12u1

/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;
/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;
/*!40101 SET NAMES utf8mb4 */;
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;
/*!40103 SET TIME_ZONE='+00:00' */;
/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;
/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;

--
-- Table structure for table `posts`
--

DROP TABLE IF EXISTS `posts`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8mb4 */;
CREATE TABLE `posts` (
  `id` int(11) NOT NULL,
  `title` varchar(200) NOT NULL,
  `body` text DEFAULT NULL,
  `meta` text DEFAULT NULL,
  `doc` longtext DEFAULT NULL,
  `status` enum('draft','publiÃ©') NOT NULL DEFAULT 'draft',
  `raw` blob DEFAULT NULL,
  `price` decimal(8,2) DEFAULT NULL,
  `created` datetime DEFAULT NULL,
  PRIMARY KEY (`id`),
  KEY `title` (`title`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table `posts`
--

LOCK TABLES `posts` WRITE;
/*!40000 ALTER TABLE `posts` DISABLE KEYS */;
INSERT INTO `posts` VALUES
(1,'Un Ã©tÃ© Ã  MontrÃ©al','Ligne un\nLigne deux, l\'Ã©tÃ©','a:2:{i:0;s:29:\"Un Ã©tÃ© Ã  MontrÃ©al\";i:1;s:4:\"n°1\";}','{\"name\": \"Un \\u00c3\\u00a9t\\u00c3\\u00a9 \\u00c3\\u00a0 Montr\\u00c3\\u00a9al\", \"n\": 1}','draft',NULL,10.50,'2024-02-11 10:00:00'),
(2,'Grüße aus Köln','Text with a tab	here and a \\ backslash','a:2:{i:0;s:17:\"Grüße aus Köln\";i:1;s:4:\"n°2\";}','{\"name\": \"Gr\\u00fc\\u00dfe aus K\\u00f6ln\", \"n\": 2}','draft',NULL,20.50,'2024-03-12 10:00:00'),
(3,'РџС