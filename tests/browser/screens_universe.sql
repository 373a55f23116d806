-- What the screen tests' star map adds to the chain map's: the trade hubs of The Forge and
-- Domain with their stations, the market items the fixture's scans and pilots name, and a few
-- mission agents of the Caldari Navy.
INSERT INTO regions VALUES (10000002, 'The Forge'), (10000043, 'Domain');
INSERT INTO systems VALUES
  (30000142, 'Jita', 20000020, 10000002, 0.9459, NULL),
  (30000144, 'Perimeter', 20000020, 10000002, 0.95, NULL),
  (30000145, 'New Caldari', 20000020, 10000002, 1.0, NULL),
  (30002187, 'Amarr', 20000322, 10000043, 1.0, NULL);
INSERT INTO gates VALUES (30000142, 30000144), (30000144, 30000145), (30000144, 30002187), (30000001, 30000145);
INSERT INTO npc_stations VALUES
  (60003760, 30000142, 1000035, 'Assembly Plant', 0.5, 0.05, 1, 1),
  (60008494, 30002187, 1000086, 'Assembly Plant', 0.5, 0.05, 1, 1),
  (60000361, 30000145, 1000035, 'Logistic Support', 0.5, 0.05, 1, 0);
INSERT OR REPLACE INTO market_types VALUES
  (34, 'Tritanium', 18, 0.01), (35, 'Pyerite', 18, 0.01), (36, 'Mexallon', 18, 0.01),
  (37, 'Isogen', 18, 0.01), (38, 'Nocxium', 18, 0.01), (44992, 'PLEX', 1875, 0.01),
  (587, 'Rifter', 25, 27289.0), (648, 'Badger', 28, 20000.0), (2046, 'Damage Control I', 60, 5.0),
  (2048, 'Damage Control II', 60, 5.0), (12058, '10MN Afterburner II', 46, 5.0),
  (3841, 'Large Shield Extender II', 38, 10.0), (1405, 'Inertial Stabilizers II', 762, 5.0),
  (31119, 'Medium Core Defense Field Extender I', 774, 10.0), (2281, 'Adaptive Invulnerability Field II', 77, 5.0),
  (23527, 'Drone Link Augmentor I', 645, 25.0), (2488, 'Warrior II', 100, 5.0), (2185, 'Hammerhead II', 100, 10.0),
  (9832, 'Coolant', 1034, 0.75), (3689, 'Mechanical Parts', 1034, 0.75), (2329, 'Construction Blocks', 1034, 0.75),
  (3645, 'Water', 1042, 0.38), (2389, 'Plasmoids', 1042, 0.38), (2268, 'Aqueous Liquids', 1032, 0.01),
  (2308, 'Suspended Plasma', 1032, 0.01), (28668, 'Nanite Repair Paste', 1136, 0.01),
  (24492, 'Caldari Navy Ballistic Control System', 367, 5.0), (31878, 'Caldari Navy Warp Disruptor', 52, 5.0),
  (21894, 'Republic Fleet EMP M', 83, 0.0125);
INSERT INTO type_info VALUES
  (34, 'Tritanium', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (35, 'Pyerite', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (36, 'Mexallon', 18, 'Mineral', 4, 'Material', NULL, 1, 0.01, 1),
  (3380, 'Industry', 268, 'Production', 16, 'Skill', NULL, 1, 0.01, 1),
  (3300, 'Gunnery', 255, 'Gunnery', 16, 'Skill', NULL, 1, 0.01, 1);
INSERT INTO agents VALUES
  (3011, 'Aikoken Taura', 4, 'BasicAgent', 'Security', 0, 1000035, 'Caldari Navy', 500001, 'Caldari State', 0, 60003760, 30000142),
  (3012, 'Jotaro Sakamoto', 4, 'BasicAgent', 'Security', 1, 1000035, 'Caldari Navy', 500001, 'Caldari State', 0, 60000361, 30000145),
  (3013, 'Hajiro Tsuyomi', 4, 'BasicAgent', 'Distribution', 0, 1000035, 'Caldari Navy', 500001, 'Caldari State', 0, 60000361, 30000145);
