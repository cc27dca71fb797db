#!/usr/bin/python3
"""Writes seeds of the cost fuzzer (parse_cost_fuzzer.cpp) that reach its shapes at their harmful sizes.

Each seed is the input program the fuzzer reads with libFuzzer's FuzzedDataProvider: integers and booleans
are taken from the end of the input (the byte taken first the most significant, as many bytes as the range
needs), byte strings from its front. The steps below take their values in the order Build() does, so a
change of what a step of the fuzzer reads must be made here too.

    parse_cost_seeds.py FOLDER   writes the seeds into FOLDER (corpus/quordcmtk_parse_cost_fuzzer)
"""
import os
import sys


class Program:
    def __init__(self, encoding, head=True):
        self.front = bytearray()
        self.back = bytearray()  # in the order the fuzzer takes it
        self.integer(0, 3, encoding)
        self.boolean(head)

    def integer(self, low, high, value, size=4):
        assert low <= value <= high, (low, value, high)
        span, value, count = high - low, value - low, 0
        while count < size and span >> (8 * count) > 0:
            count += 1
        self.back += value.to_bytes(count, 'big') if count else b''

    def boolean(self, value):
        self.integer(0, 255, 1 if value else 0, 1)

    def count(self, value, most):
        # Count(in, most): 1 + (mantissa >> shift), at most most.
        assert 1 <= value <= min(most, 65536)
        self.integer(0, 65535, value - 1, 2)
        self.integer(0, 16, 0)

    def step(self, selector):
        self.integer(0, 23, selector)

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))

    # The steps (Build's cases), each taking its values as the fuzzer does.
    def picture(self, codec, side_shift, frames, fragment_shift=None, table=True):
        self.step(12)
        self.integer(0, 4, codec)
        self.integer(0, 6, side_shift)
        self.count(frames, 64)
        self.boolean(fragment_shift is None)
        if fragment_shift is not None:
            self.integer(0, 12, fragment_shift)
        self.boolean(table)

    def holes(self, count, pick, length_mantissa, length_shift, un=False, own=0x00211000):
        self.step(14)
        self.count(count, 64)
        self.integer(0, HOLE_TAGS, pick, 8)
        self.boolean(un)
        self.integer(0, 65535, length_mantissa - 4098, 2)
        self.integer(0, 18, length_shift)
        self.integer(0, 0xFFFFFFFF, own)

    def streams(self, codec, side_shift, frames, fragment_shift, table, extra):
        self.step(15)
        self.integer(1, 4, codec)
        self.integer(0, 6, side_shift)
        self.count(frames, 64)
        self.boolean(fragment_shift is None)
        if fragment_shift is not None:
            self.integer(0, 12, fragment_shift)
        self.integer(0, TABLES - 1, table)
        self.count(extra, 256)

    def dicomdir(self, records, sets, terms, defined=False, text=0):
        self.step(16)
        self.count(records, 65535)
        self.integer(1, 64, sets, 8)
        self.integer(1, EXTENSION_SETS - 1, terms, 8)
        self.boolean(defined)
        self.integer(0, 2, text)

    def charset(self, index):
        # kCharsets: 0 ISO_IR 100, 3 ISO_IR 192 (the valid ones standing first)
        self.step(8)
        self.integer(0, 5, index)

    def head(self):
        self.step(18)

    def nested(self, items, length, content, own=False, defined=False):
        self.step(19)
        self.count(items, 50000)
        near = 4094 <= length <= 4098
        self.boolean(near)
        if near:
            self.integer(0, 4, length - 4094)
        else:
            self.integer(0, 65534, length)
        self.integer(0, 2, content)
        self.boolean(own)
        self.boolean(defined)

    def private_value(self, mantissa, shift, content):
        # mantissa << shift bytes (mantissa from 4,098)
        self.step(20)
        self.integer(0, 65535, mantissa - 4098, 2)
        self.integer(0, 18, shift)
        self.integer(0, 2, content)

    def folder(self, files, length, content=0):
        self.step(21)
        self.count(files, 4000)
        self.boolean(length == 10240)
        if length != 10240:
            self.integer(0, 10240, length)
        self.integer(0, 1, content)

    def rt(self, rois, contours, points):
        self.step(22)
        self.count(rois, 256)
        self.count(contours, 50000)
        self.count(points, 2400)

    def dicomdir_texts(self, records, length, content=0, defined=False):
        self.step(23)
        self.count(records, 65535)
        usual = length in (4000, 4097)
        self.boolean(usual)
        if usual:
            self.boolean(length == 4000)
        else:
            self.integer(0, 10240, length)
        self.integer(0, 1, content)
        self.boolean(defined)

    def creator_copies(self, group, block, copies, lookups, held=0):
        self.step(17)
        self.integer(9, 0x7FF1, group, 2)
        self.integer(0x10, 0xFF, block, 2)
        self.count(copies, 65535)
        self.count(lookups, 65535)
        self.integer(0, 2, held, 8)


HOLE_TAGS = 11  # kHoleTags; its size picks the input's own tag
TABLES = 7  # Table: none, true, zeros, reversed, far, into the item header, midway into the stream
EXTENSION_SETS = 11
EXPLICIT, IMPLICIT, BIG, DEFLATED = range(4)
JPEG, JPEG_LS, RLE, JPEG2000 = 1, 2, 3, 4
NONE, TRUE, ZEROS, REVERSED, FAR, INTO_HEADER, MID_STREAM = range(TABLES)
TEXT, LATIN1, BINARY = range(3)  # Content
LATIN1_SET = 0  # kCharsets: ISO_IR 100


def seeds():
    # Names and descriptions of 90 MiB each as texts in implicit VR, then a picture.
    p = Program(IMPLICIT)
    p.holes(5, 0, 5760, 14)  # 5,760 << 14 bytes: 90 MiB
    p.picture(0, 0, 1)
    yield 'holes_implicit_names_90mib', p
    # Pixel Spacing as UN of 1 GiB, then a picture.
    p = Program(EXPLICIT)
    p.holes(1, 7, 4098, 18)
    p.picture(0, 0, 1)
    yield 'holes_explicit_pixel_spacing_1gib', p
    # Two palette tables as OW of 8 MiB each (their text just within what a read may take), then a
    # picture.
    p = Program(EXPLICIT)
    p.holes(2, 9, 4096 + 2, 11)
    p.picture(0, 0, 1)
    yield 'holes_explicit_palettes_8mib', p
    # A private UN value of 256 MiB: loaded whole by the roads that write the file again.
    p = Program(EXPLICIT)
    p.holes(1, 5, 4096 + 2, 16)
    p.picture(0, 0, 1)
    yield 'holes_explicit_private_256mib', p
    # Frame Increment Pointer of 16 MiB in implicit VR (four million tags), Pixel Spacing beside it.
    p = Program(IMPLICIT)
    p.holes(2, 6, 4096 + 2, 12)
    p.picture(0, 0, 2)
    yield 'holes_implicit_tag_runs_16mib', p
    # Private elements without their creator of 1 GiB each, 3 GiB in all, in big endian.
    p = Program(BIG)
    p.holes(4, HOLE_TAGS, 4098, 18, un=True, own=0x00291000)
    yield 'holes_big_endian_private_3gib', p
    # A deflated data set: its zeros at 8 MiB a value.
    p = Program(DEFLATED)
    p.holes(3, 3, 4098, 18)
    yield 'holes_deflated_8mib', p
    # More streams than frames: JPEG-LS frames of 2-byte fragments, the offset table reversed.
    p = Program(EXPLICIT)
    p.streams(JPEG_LS, 3, 2, 0, REVERSED, 1)
    yield 'streams_jpeg_ls_2_byte_fragments_reversed_table', p
    p = Program(EXPLICIT)
    p.streams(JPEG_LS, 6, 1, None, ZEROS, 1)
    yield 'streams_jpeg_ls_512_zero_table', p
    p = Program(EXPLICIT)
    p.streams(RLE, 4, 4, 6, FAR, 3)
    yield 'streams_rle_far_table', p
    p = Program(EXPLICIT)
    p.streams(JPEG, 5, 3, None, MID_STREAM, 4)
    yield 'streams_jpeg_mid_stream_table', p
    p = Program(EXPLICIT)
    p.streams(JPEG_LS, 3, 8, 4, NONE, 16)
    yield 'streams_jpeg_ls_no_table', p
    p = Program(EXPLICIT)
    p.streams(RLE, 3, 2, None, INTO_HEADER, 2)
    yield 'streams_rle_table_into_item_header', p
    # DICOMDIRs whose records cycle through 17 sets of 7 terms (past the 16 decoders a read keeps),
    # and through 64 sets of 3 terms.
    p = Program(EXPLICIT, head=False)
    p.dicomdir(50000, 17, 6)
    yield 'dicomdir_17_character_sets', p
    p = Program(IMPLICIT, head=False)
    p.dicomdir(20000, 64, 2, text=1)
    yield 'dicomdir_64_character_sets_implicit', p
    # 60,000 empty copies of a creator's tag, then 60,000 elements without a creator (past the
    # ceiling); 30,000 and 5,000 (within it); copies holding its text, deflated.
    p = Program(EXPLICIT)
    p.creator_copies(0x0031, 0x10, 60000, 60000, 0)
    yield 'creator_empty_copies', p
    p = Program(EXPLICIT)
    p.creator_copies(0x0031, 0x10, 30000, 5000, 0)
    yield 'creator_empty_copies_within', p
    p = Program(DEFLATED)
    p.creator_copies(0x0031, 0x10, 60000, 60000, 1)
    yield 'creator_full_copies_deflated', p

    # The valid shapes, at the sizes where their costs show: every road must take them at about
    # DCMTK's cost, and a copy of them is whole or refused.
    # 50,000 private OB values of 4,097 bytes (holes) nested in the items of a private sequence,
    # then the picture (DCMTK's parse leaves each in the file).
    p = Program(EXPLICIT)
    p.nested(50000, 4097, BINARY, own=True)
    p.picture(0, 0, 1)
    yield 'valid_nested_binaries_4097', p
    # A report of 6,000 texts of 4,097 bytes in the Content Sequence.
    p = Program(EXPLICIT)
    p.nested(6000, 4097, TEXT)
    yield 'valid_report_texts_4097', p
    # A report of 6,000 Latin-1 texts of 4,096 bytes (read by DCMTK's parse), implicit VR.
    p = Program(IMPLICIT, head=False)
    p.charset(LATIN1_SET)
    p.head()
    p.nested(6000, 4096, LATIN1, defined=True)
    yield 'valid_report_latin1_4096', p
    # An RT structure set of 60 ROIs of 48 contours of 300 points: some 22 MB of Contour Data.
    p = Program(EXPLICIT, head=False)
    p.charset(LATIN1_SET)
    p.rt(60, 48, 300)
    yield 'valid_rt_structure_set_22mb', p
    # A folder of 4,000 images of one series, each with an Image Comments of 10,240 bytes.
    p = Program(EXPLICIT)
    p.folder(4000, 10240)
    p.picture(0, 0, 1)
    yield 'valid_folder_comments', p
    # DICOMDIRs of 5,000 records each with Patient Comments of 4,097 bytes, and of 4,000 Latin-1
    # bytes.
    p = Program(EXPLICIT, head=False)
    p.dicomdir_texts(5000, 4097)
    yield 'valid_dicomdir_texts_4097', p
    p = Program(EXPLICIT, head=False)
    p.dicomdir_texts(5000, 4000, LATIN1, defined=True)
    yield 'valid_dicomdir_latin1_4000', p
    # An image with a private OB of 290 MiB (a hole), and one of 100 MiB: the copy carries it.
    p = Program(EXPLICIT)
    p.private_value(4640, 16, BINARY)
    p.picture(0, 0, 1)
    yield 'valid_private_binary_290mib', p
    p = Program(EXPLICIT)
    p.private_value(6400, 14, BINARY)
    p.picture(0, 0, 1)
    yield 'valid_private_binary_100mib', p
    # An image with a private text of 24 MiB.
    p = Program(EXPLICIT)
    p.private_value(6144, 12, TEXT)
    p.picture(0, 0, 1)
    yield 'valid_private_text_24mib', p

def main():
    folder = sys.argv[1]
    for name, program in seeds():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(program.bytes())


if __name__ == '__main__':
    main()
