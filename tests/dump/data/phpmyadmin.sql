-- phpMyAdmin SQL Dump
-- version 5.2.1
-- https://www.phpmyadmin.net/
--
-- Host: localhost

SET SQL_MODE = "NO_AUTO_VALUE_ON_ZERO";
START TRANSACTION;
SET time_zone = "+00:00";


/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;
/*!40101 SET NAMES utf8mb4 */;

--
-- Database: `fixture_shop`
--

-- --------------------------------------------------------

--
-- Table structure for table `posts`
--

CREATE TABLE `posts` (
  `id` int(11) NOT NULL,
  `title` varchar(200) NOT NULL,
  `body` text DEFAULT NULL,
  `meta` text DEFAULT NULL,
  `doc` longtext DEFAULT NULL,
  `status` enum('draft','publiÃ©') NOT NULL DEFAULT 'draft',
  `raw` blob DEFAULT NULL,
  `price` decimal(8,2) DEFAULT NULL,
  `created` datetime DEFAULT NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci;

--
-- Dumping data for table `posts`
--

INSERT INTO `posts` (`id`, `title`, `body`, `meta`, `doc`, `status`, `raw`, `price`, `created`) VALUES
(1,'Un Ã©tÃ© Ã  MontrÃ©al','Ligne un\nLigne deux, l\'Ã©tÃ©','a:2:{i:0;s:29:\"Un Ã©tÃ© Ã  MontrÃ©al\";i:1;s:4:\"n°1\";}','{\"name\": \"Un \\u00c3\\u00a9t\\u00c3\\u00a9 \\u00c3\\u00a0 Montr\\u00c3\\u00a9al\", \"n\": 1}','draft',NULL,10.50,'2024-02-11 10:00:00'),
(2,'Grüße aus Köln','Text with a tab	here and a \\ backslash','a:2:{i:0;s:17:\"Grüße aus Köln\";i:1;s:4:\"n°2\";}','{\"name\": \"Gr\\u00fc\\u00dfe aus K\\u00f6ln\", \"n\": 2}','draft',NULL,20.50,'2024-03-12 10:00:00'),
(3,'РџСЂРёРІРµС‚ РёР· РњРѕСЃРєРІС‹','РџСЂРёРІРµС‚ РёР· РњРѕСЃРєРІС‹ вЂ” 3','a:2:{i:0;s:60:\"РџСЂРёРІРµС‚ РёР· РњРѕСЃРєРІС‹\";i:1;s:4:\"n°3\";}','{\"name\": \"\\u0420\\u045f\\u0421\\u0402\\u0420\\u0451\\u0420\\u0406\\u0420\\u00b5\\u0421\\u201a \\u0420\\u0451\\u0420\\u00b7 \\u0420\\u045a\\u0420\\u0455\\u0421\\u0403\\u0420\\u0454\\u0420\\u0406\\u0421\\u2039\", \"n\": 3}','publiÃ©',_binary 0x00C3A927,30.50,'2024-04-13 10:00:00'),
(4,'Café crème','Café crème — 4','a:2:{i:0;s:12:\"Café crème\";i:1;s:4:\"n°4\";}','{\"name\": \"Caf\\u00e9 cr\\u00e8me\", \"n\": 4}','draft',NULL,40.50,'2024-05-14 10:00:00'),
(5,'AÃ§Ã£o e reaÃ§Ã£o','AÃ§Ã£o e reaÃ§Ã£o â€” 5','a:2:{i:0;s:25:\"AÃ§Ã£o e reaÃ§Ã£o\";i:1;s:4:\"n°5\";}','{\"name\": \"A\\u00c3\\u00a7\\u00c3\\u00a3o e rea\\u00c3\\u00a7\\u00c3\\u00a3o\", \"n\": 5}','draft',NULL,50.50,'2024-06-15 10:00:00'),
(6,'Zürich im Frühling','Zürich im Frühling — 6','a:2:{i:0;s:20:\"Zürich im Frühling\";i:1;s:4:\"n°6\";}','{\"name\": \"Z\\u00fcrich im Fr\\u00fchling\", \"n\": 6}','draft',_binary 0x00C3A927,60.50,'2024-07-16 10:00:00'),
(7,'Р”РѕР±СЂРѕРµ СѓС‚СЂРѕ','Р”РѕР±СЂРѕРµ СѓС‚СЂРѕ вЂ” 7','a:2:{i:0;s:43:\"Р”РѕР±СЂРѕРµ СѓС‚СЂРѕ\";i:1;s:4:\"n°7\";}','{\"name\": \"\\u0420\\u201d\\u0420\\u0455\\u0420\\u00b1\\u0421\\u0402\\u0420\\u0455\\u0420\\u00b5 \\u0421\\u0453\\u0421\\u201a\\u0421\\u0402\\u0420\\u0455\", \"n\": 7}','draft',NULL,70.50,'2024-08-17 10:00:00'),
(8,'Señor Muñoz','Señor Muñoz — 8','a:2:{i:0;s:13:\"Señor Muñoz\";i:1;s:4:\"n°8\";}','{\"name\": \"Se\\u00f1or Mu\\u00f1oz\", \"n\": 8}','draft',NULL,80.50,'2024-09-18 10:00:00'),
(9,'Plain ASCII title','Plain ASCII title â€” 9','a:2:{i:0;s:17:\"Plain ASCII title\";i:1;s:4:\"n°9\";}','{\"name\": \"Plain ASCII title\", \"n\": 9}','draft',_binary 0x00C3A927,90.50,'2024-01-19 10:00:00'),
(10,'Crème brûlée','Crème brûlée — 10','a:2:{i:0;s:15:\"Crème brûlée\";i:1;s:5:\"n°10\";}','{\"name\": \"Cr\\u00e8me br\\u00fbl\\u00e9e\", \"n\": 10}','draft',NULL,100.50,'2024-02-10 10:00:00');

--
-- Indexes for table `posts`
--
ALTER TABLE `posts`
  ADD PRIMARY KEY (`id`),
  ADD KEY `title` (`title`);
COMMIT;

/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;
