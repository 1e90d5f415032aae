"""Writes the seed corpus of the converter's fuzz targets: the generated
modules, 8SVX variants and chunk files of the tests.
  make_seeds.py <folder>"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
import dwwriter  # noqa: E402
import modwriter as mw  # noqa: E402
from convtest import fixture_modules  # noqa: E402


def seeds():
    out = dict(fixture_modules())
    body = bytes(range(256)) * 4
    out['octaves.8svx'] = mw.svx(body, octaves=3, one_shot=100, repeat=28, name=b'three')
    out['plain.8svx'] = mw.svx(bytes(50), name=b'N' * 40)
    out['ssp.8svx'] = mw.svx(bytes(76), form_type=b'8SSP', vhdr=False)
    out['novhdr.8svx'] = mw.svx(bytes(10), vhdr=False)
    out['shortvhdr.8svx'] = mw.svx(bytes(10), vhdr_size=10)
    out['null.8svx'] = mw.svx(bytes(10), form_type=b'\0\0\0\0')
    out['many.8svx'] = mw.svx(b'', octaves=200)
    wav = b'WAVEfmt ' + struct.pack('<IHHIIHH', 16, 1, 1, 8000, 8000, 1, 8) + b'data' + struct.pack('<I', 4) + bytes(4)
    out['tiny.wav'] = b'RIFF' + struct.pack('<I', len(wav)) + wav
    out['nested.iff'] = b'LIST' + struct.pack('>I', 4 + 8 + 12) + b'ABCD' + mw.chunk(b'FORM', b'8SVX' + mw.chunk(b'BODY', b'xy'))
    out['midi.mid'] = b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96) + b'MTrk' + struct.pack('>I', 4) + b'\x00\xff\x2f\x00'
    track = b'\x00\x90\x3c\x40\x60\x80\x3c\x00\x00\xc0\x05\x00\xff\x51\x03\x07\xa1\x20\x00\xff\x2f\x00'
    out['notes.mid'] = b'MThd' + struct.pack('>IHHH', 6, 1, 2, 96) + 2 * (b'MTrk' + struct.pack('>I', len(track)) + track)
    out['rmid.mid'] = b'RIFF' + struct.pack('<I', 4 + 8 + len(out['notes.mid'])) + b'RMID' + b'data' + struct.pack('<I', len(out['notes.mid'])) + out['notes.mid']
    out['patch.pat'] = b'GF1PATCH110\x00ID#000002\x00' + bytes(200)
    out['packed.mod'] = mw.mmcmp(fixture_modules()['song.mod'], 300)
    # every packing of the container, around modules and the files the chain refuses
    packings = [('8bit', {}), ('8bit-delta', dict(delta=True)), ('16bit', {}), ('16bit-delta', dict(delta=True)),
                ('16bit-signed', dict(signed16=True, sub_blocks=3)), ('16bit-big-endian', dict(big_endian=True))]
    for what, options in packings:
        kind = what.split('-')[0]
        out['packed-%s.xm' % what] = mw.mmcmp(fixture_modules()['song.xm'], 512, kind, **options)
    out['packed-8bit.mid'] = mw.mmcmp(out['notes.mid'], 64, '8bit')
    out['packed-16bit.pat'] = mw.mmcmp(out['patch.pat'], 64, '16bit')
    out['packed-end-mark.mod'] = mw.mmcmp_file(
        [(mw.MMCMP_PACKED, len(mw.MMCMP_TABLE), 0, [(0, 64)],
          mw.MMCMP_TABLE + mw.mmcmp_bits(list(range(40)), 8, 0, end_mark=True))], 64)
    out['caf.caf'] = b'caff\x00\x01\x00\x00' + b'data' + struct.pack('>Q', 4) + bytes(4)
    from test_dw import cases  # noqa: E402
    for k, (what, data, expected, extra) in enumerate(cases()):
        out['dw%02d.dw' % k] = data
    return out


if __name__ == '__main__':
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
