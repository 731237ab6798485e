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
(3,'РџСЂРёРІРµС‚ РёР· РњРѕСЃРєРІС‹','РџСЂРёРІРµС‚ РёР· РњРѕСЃРєРІС‹ вЂ” 3','a:2:{i:0;s:60:\"РџСЂРёРІРµС‚ РёР· РњРѕСЃРєРІС‹\";i:1;s:4:\"n°3\";}','{\"name\": \"\\u0420\\u045f\\u0421\\u0402\\u0420\\u0451\\u0420\\u0406\\u0420\\u00b5\\u0421\\u201a \\u0420\\u0451\\u0420\\u00b7 \\u0420\\u045a\\u0420\\u0455\\u0421\\u0403\\u0420\\u0454\\u0420\\u0406\\u0421\\u2039\", \"n\": 3}','publiÃ©','\0é\'',30.50,'2024-04-13 10:00:00'),
(4,'Café crème','Café crème — 4','a:2:{i:0;s:12:\"Café crème\";i:1;s:4:\"n°4\";}','{\"name\": \"Caf\\u00e9 cr\\u00e8me\", \"n\": 4}','draft',NULL,40.50,'2024-05-14 10:00:00'),
(5,'AÃ§Ã£o e reaÃ§Ã£o','AÃ§Ã£o e reaÃ§Ã£o â€” 5','a:2:{i:0;s:25:\"AÃ§Ã£o e reaÃ§Ã£o\";i:1;s:4:\"n°5\";}','{\"name\": \"A\\u00c3\\u00a7\\u00c3\\u00a3o e rea\\u00c3\\u00a7\\u00c3\\u00a3o\", \"n\": 5}','draft',NULL,50.50,'2024-06-15 10:00:00'),
(6,'Zürich im Frühling','Zürich im Frühling — 6','a:2:{i:0;s:20:\"Zürich im Frühling\";i:1;s:4:\"n°6\";}','{\"name\": \"Z\\u00fcrich im Fr\\u00fchling\", \"n\": 6}','draft','\0é\'',60.50,'2024-07-16 10:00:00'),
(7,'Р”РѕР±СЂРѕРµ СѓС‚СЂРѕ','Р”РѕР±СЂРѕРµ СѓС‚СЂРѕ вЂ” 7','a:2:{i:0;s:43:\"Р”РѕР±СЂРѕРµ СѓС‚СЂРѕ\";i:1;s:4:\"n°7\";}','{\"name\": \"\\u0420\\u201d\\u0420\\u0455\\u0420\\u00b1\\u0421\\u0402\\u0420\\u0455\\u0420\\u00b5 \\u0421\\u0453\\u0421\\u201a\\u0421\\u0402\\u0420\\u0455\", \"n\": 7}','draft',NULL,70.50,'2024-08-17 10:00:00'),
(8,'Señor Muñoz','Señor Muñoz — 8','a:2:{i:0;s:13:\"Señor Muñoz\";i:1;s:4:\"n°8\";}','{\"name\": \"Se\\u00f1or Mu\\u00f1oz\", \"n\": 8}','draft',NULL,80.50,'2024-09-18 10:00:00'),
(9,'Plain ASCII title','Plain ASCII title â€” 9','a:2:{i:0;s:17:\"Plain ASCII title\";i:1;s:4:\"n°9\";}','{\"name\": \"Plain ASCII title\", \"n\": 9}','draft','\0é\'',90.50,'2024-01-19 10:00:00'),
(10,'Crème brûlée','Crème brûlée — 10','a:2:{i:0;s:15:\"Crème brûlée\";i:1;s:5:\"n°10\";}','{\"name\": \"Cr\\u00e8me br\\u00fbl\\u00e9e\", \"n\": 10}','draft',NULL,100.50,'2024-02-10 10:00:00');
/*!40000 ALTER TABLE `posts` ENABLE KEYS */;
UNLOCK TABLES;
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;

/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;
/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;
/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;
/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;

-- Dump completed
