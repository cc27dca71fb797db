-- The reference database delivered beside the program (quorvel.sqlite), built from this text at
-- build time. The study browser reads it to decide whether a series may be opened.
--
-- QOR_TRANSFERSYNTAX: TSY_SUPPORTED is "1" exactly for the transfer syntaxes whose pixel data the
-- image loader decodes and for which the tests hold a file of that syntax that loads with its
-- pixels; every other syntax listed here is "0" and the browser refuses its series.
-- QOR_MODALITY: keys are the modality texts as the image model keeps them (at most three letters:
-- an RT Structure Set reads "RTS"). MOD_SUPPORTED is "1" for the modalities the image model knows
-- (its modality codes, and RT structure sets); the others are listed as "0".

CREATE TABLE QOR_TRANSFERSYNTAX (
    TSY_UID_PK    TEXT PRIMARY KEY NOT NULL,
    TSY_SUPPORTED TEXT NOT NULL CHECK (TSY_SUPPORTED IN ('0', '1')),
    TSY_NAME      TEXT NOT NULL
);

INSERT INTO QOR_TRANSFERSYNTAX VALUES
    ('1.2.840.10008.1.2',        '1', 'Implicit VR Little Endian'),
    ('1.2.840.10008.1.2.1',      '1', 'Explicit VR Little Endian'),
    ('1.2.840.10008.1.2.1.99',   '1', 'Deflated Explicit VR Little Endian'),
    ('1.2.840.10008.1.2.2',      '1', 'Explicit VR Big Endian'),
    ('1.2.840.10008.1.2.5',      '1', 'RLE Lossless'),
    ('1.2.840.10008.1.2.4.50',   '1', 'JPEG Baseline (Process 1)'),
    ('1.2.840.10008.1.2.4.51',   '1', 'JPEG Extended (Process 2 & 4)'),
    ('1.2.840.10008.1.2.4.57',   '0', 'JPEG Lossless, Non-Hierarchical (Process 14)'),
    ('1.2.840.10008.1.2.4.70',   '1', 'JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])'),
    ('1.2.840.10008.1.2.4.80',   '1', 'JPEG-LS Lossless Image Compression'),
    ('1.2.840.10008.1.2.4.81',   '0', 'JPEG-LS Lossy (Near-Lossless) Image Compression'),
    ('1.2.840.10008.1.2.4.90',   '1', 'JPEG 2000 Image Compression (Lossless Only)'),
    ('1.2.840.10008.1.2.4.91',   '1', 'JPEG 2000 Image Compression'),
    ('1.2.840.10008.1.2.4.92',   '0', 'JPEG 2000 Part 2 Multi-component Image Compression (Lossless Only)'),
    ('1.2.840.10008.1.2.4.93',   '0', 'JPEG 2000 Part 2 Multi-component Image Compression'),
    ('1.2.840.10008.1.2.4.94',   '0', 'JPIP Referenced'),
    ('1.2.840.10008.1.2.4.95',   '0', 'JPIP Referenced Deflate'),
    ('1.2.840.10008.1.2.4.100',  '0', 'MPEG2 Main Profile / Main Level'),
    ('1.2.840.10008.1.2.4.101',  '0', 'MPEG2 Main Profile / High Level'),
    ('1.2.840.10008.1.2.4.102',  '0', 'MPEG-4 AVC/H.264 High Profile / Level 4.1'),
    ('1.2.840.10008.1.2.4.103',  '0', 'MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1'),
    ('1.2.840.10008.1.2.4.104',  '0', 'MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video'),
    ('1.2.840.10008.1.2.4.105',  '0', 'MPEG-4 AVC/H.264 High Profile / Level 4.2 For 3D Video'),
    ('1.2.840.10008.1.2.4.106',  '0', 'MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2'),
    ('1.2.840.10008.1.2.4.107',  '0', 'HEVC/H.265 Main Profile / Level 5.1'),
    ('1.2.840.10008.1.2.4.108',  '0', 'HEVC/H.265 Main 10 Profile / Level 5.1'),
    ('1.2.840.10008.1.2.4.201',  '0', 'High-Throughput JPEG 2000 Image Compression (Lossless Only)'),
    ('1.2.840.10008.1.2.4.202',  '0', 'High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)'),
    ('1.2.840.10008.1.2.4.203',  '0', 'High-Throughput JPEG 2000 Image Compression');

CREATE TABLE QOR_MODALITY (
    MOD_VALUE_PK    TEXT PRIMARY KEY NOT NULL,
    MOD_SUPPORTED   TEXT NOT NULL CHECK (MOD_SUPPORTED IN ('0', '1')),
    MOD_DESCRIPTION TEXT NOT NULL
);

INSERT INTO QOR_MODALITY VALUES
    ('CR',      '1', 'Computed Radiography'),
    ('CT',      '1', 'Computed Tomography'),
    ('MR',      '1', 'Magnetic Resonance'),
    ('NM',      '1', 'Nuclear Medicine'),
    ('US',      '1', 'Ultrasound'),
    ('XA',      '1', 'X-Ray Angiography'),
    ('PT',      '1', 'Positron emission tomography (PET)'),
    ('RTS',     '1', 'Radiotherapy Structure Set'),
    ('DX',      '0', 'Digital Radiography'),
    ('MG',      '0', 'Mammography'),
    ('OT',      '0', 'Other'),
    ('RTD',     '0', 'Radiotherapy Dose'),
    ('RTP',     '0', 'Radiotherapy Plan'),
    ('RTI',     '0', 'Radiotherapy Image'),
    ('SC',      '0', 'Secondary Capture'),
    ('SR',      '0', 'Structured Report'),
    ('ECG',     '0', 'Electrocardiography'),
    ('SEG',     '0', 'Segmentation');
