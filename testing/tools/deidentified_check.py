"""The independent check of anonymised copies, by pydicom and the confidentiality profile table
(DICOM PS3.15 Annex E, Table E.1-1, quordcmtk/data/confidentiality-basic-profile.tsv).

    deidentified_check.py TABLE [--untouched GGGGEEEE,...] [--identity YES|NO] SOURCE=COPY...

Every value a source holds in an attribute the profile does not keep (any action but K: the table's
attributes, private elements, overlays and curves), or anywhere inside a sequence the profile does
not keep, is a marker; no copy may hold a marker anywhere, at any depth. The attributes the options
retain (Study, Series, Acquisition and Content Date and Time, Acquisition DateTime, Patient's Sex,
Institution Name) are kept, and so are the untouched ones at the top level, which must hold their
source's values. Private elements, overlays and curves must be gone; each copy's Study, Series
and Frame of Reference UIDs must be new, and shared by the copies of sources that share them; a Referenced SOP Instance UID naming another source must name its copy;
Patient Identity Removed must say what --identity says; De-identification Method and its code
sequence name the profile (113100) when it says YES, and only then. Prints one line per fault, then "checked".
"""
import sys
import warnings

import pydicom

RETAINED = {0x00080020, 0x00080021, 0x00080022, 0x00080023, 0x00080030, 0x00080031, 0x00080032,
            0x00080033, 0x0008002A, 0x00100040, 0x00080080}


def load_profile(path):
    rows = []
    for line in open(path, encoding='utf-8'):
        if line.startswith('#') or line.startswith('tag\t'):
            continue
        tag, _name, action, _retired = line.rstrip('\n').split('\t')
        if not tag.startswith('(') or ' ' in tag:
            continue  # the private attributes' rule

        def value_mask(part):
            value = int(part.replace('x', '0').replace('X', '0'), 16)
            mask = int(''.join('0' if c in 'xX' else 'F' for c in part), 16)
            return value, mask
        rows.append((value_mask(tag[1:5]), value_mask(tag[6:10]), action))
    return rows


def action(rows, tag):
    group, element = tag >> 16, tag & 0xFFFF
    if group % 2 or 0x5000 <= group <= 0x50FF or 0x6000 <= group <= 0x60FF:
        return 'X'
    for (gv, gm), (ev, em), act in rows:
        if group & gm == gv and element & em == ev:
            return act
    return 'K'


class Unconverted:
    """An element whose value pydicom cannot convert, with its bytes as read."""

    def __init__(self, raw):
        self.tag, self.VR, self.value, self.keyword = raw.tag, 'UN', raw.value, ''


def elements(dataset):
    """The data set's elements; one whose value pydicom cannot convert (a damaged source) as read."""
    for tag in list(dataset.keys()):
        try:
            yield dataset[tag]
        except Exception:
            yield Unconverted(dataset.get_item(tag))


def walk(dataset, top=True, inside_removed=False, rows=None, untouched=()):
    """(element, top level, changed by the profile) for every element at every depth."""
    for e in elements(dataset):
        tag = int(e.tag)
        act = action(rows, tag)
        kept = tag in RETAINED or (top and tag in untouched) or act == 'K'
        changed = inside_removed or not kept
        yield e, top, changed
        if e.VR == 'SQ' and e.value is not None:
            # A sequence of references (X/Z/U*) may keep its items, each judged as the top level is.
            inside = inside_removed if act.endswith('U*') else changed
            for item in e.value:
                yield from walk(item, False, inside, rows, untouched)


def values(e):
    v = e.value
    if v is None or e.VR == 'SQ':
        return []
    if isinstance(v, (bytes, bytearray)):
        v = bytes(v).strip(b'\0 ')
        return [v] if len(v) >= 4 else []
    items = list(v) if isinstance(v, (list, pydicom.multival.MultiValue)) else [v]
    return [str(x).strip() for x in items if len(str(x).strip()) >= 4]


def main(argv):
    warnings.simplefilter("ignore")  # a damaged source is read as it is
    rows = load_profile(argv[1])
    untouched, identity, pairs = set(), None, []
    args = argv[2:]
    while args:
        a = args.pop(0)
        if a == '--untouched':
            untouched = {int(t, 16) for t in args.pop(0).split(',') if t}
        elif a == '--identity':
            identity = args.pop(0)
        else:
            source, copy = a.split('=', 1)
            pairs.append((pydicom.dcmread(source), pydicom.dcmread(copy), copy))

    faults = []
    markers, kept = set(), set()
    for source, _, _ in pairs:
        for e, _top, changed in walk(source, rows=rows, untouched=untouched):
            (markers if changed else kept).update(values(e))
    markers -= kept  # a value also held where it is kept may stay
    for _, copy, name in pairs:
        for e, _top, _changed in walk(copy, rows=rows, untouched=untouched):
            tag = int(e.tag)
            group = tag >> 16
            if group % 2 or 0x5000 <= group <= 0x50FF or 0x6000 <= group <= 0x60FF:
                faults.append('%s: %s left' % (name, e.tag))
            for v in values(e):
                if v in markers:
                    faults.append('%s: %s holds a marker %r' % (name, e.keyword or e.tag, v))
                elif isinstance(v, str) and e.VR in ('LO', 'LT', 'PN', 'SH', 'ST', 'UT', 'UC'):
                    for m in markers:
                        if isinstance(m, str) and len(m) >= 6 and m in v:
                            faults.append('%s: %s holds %r inside' % (name, e.keyword or e.tag, m))
            if isinstance(e.value, (bytes, bytearray)):
                for m in markers:
                    if isinstance(m, bytes) and len(m) >= 6 and m in bytes(e.value):
                        faults.append('%s: %s holds %r inside' % (name, e.keyword or e.tag, m))

    # New UIDs that keep the set's structure.
    for keyword in ('StudyInstanceUID', 'SeriesInstanceUID', 'FrameOfReferenceUID'):
        mapped = {}
        for source, copy, name in pairs:
            old, new = source.get(keyword), copy.get(keyword)
            if old is None:
                continue
            if new is None:
                faults.append('%s: %s missing' % (name, keyword))
                continue
            if any(new == s.get(keyword) for s, _, _ in pairs):
                faults.append('%s: %s is a source\'s' % (name, keyword))
            if mapped.setdefault(old, new) != new:
                faults.append('%s: %s not shared with the copies of its source\'s' % (name, keyword))
    # The untouched attributes stay as they were.
    for source, copy, name in pairs:
        for tag in untouched:
            if tag in source and (tag not in copy or copy[tag].value != source[tag].value):
                faults.append('%s: %s changed' % (name, source[tag].keyword))
    instances = {s.SOPInstanceUID: c.SOPInstanceUID for s, c, _ in pairs if 'SOPInstanceUID' in s}
    for source, copy, name in pairs:
        ref = source.get('ReferencedSOPInstanceUID')
        if ref in instances and copy.get('ReferencedSOPInstanceUID') != instances[ref]:
            faults.append('%s: ReferencedSOPInstanceUID does not name the copy' % name)
        if identity is not None:
            if copy.get('PatientIdentityRemoved') != identity:
                faults.append('%s: PatientIdentityRemoved %r' % (name, copy.get('PatientIdentityRemoved')))
            # The profile and its code are named where it was applied in full only.
            method = copy.get('DeidentificationMethod')
            method = list(method) if isinstance(method, pydicom.multival.MultiValue) else [method]
            codes = [c.get('CodeValue') for c in copy.get('DeidentificationMethodCodeSequence', [])]
            named = 'Basic Application Confidentiality Profile' in method
            if named != (identity == 'YES') or ('113100' in codes) != (identity == 'YES'):
                faults.append('%s: DeidentificationMethod %r, codes %r' % (name, method, codes))
    for f in faults[:40]:
        print(f)
    print('checked')


if __name__ == '__main__':
    main(sys.argv)
