"""The converter's loader chain judged by libxmp, openmpt123, sox and
sndfile-info: sample tables of generated modules, the chain's order, the
8SVX loader's slots and refusals, and chunk trees of real tools' files."""
import re
import struct
import unittest

import modwriter as mw
from convtest import TempDirTest, fixture_modules, have, modinfo, run, tool, xmpinfo

MOD_TYPE_IFF = 0x8000000


class ModuleTables(TempDirTest):
    def test_sample_tables_match_libxmp_and_openmpt(self):
        for name, data in fixture_modules().items():
            with self.subTest(module=name):
                path = self.write(name, data)
                _, info, slots = modinfo(path)
                self.assertIsNotNone(info)
                xmp = xmpinfo(path)
                self.assertIsNotNone(xmp)
                self.assertEqual(info['samples'], len(xmp))
                self.assertEqual(info['first'], 1)
                for ours, theirs in zip(slots, xmp):
                    self.assertEqual(ours['length'], theirs['len'], (ours, theirs))
                    self.assertEqual(bool(ours['flags'] & 1), theirs['wide'], (ours, theirs))
                    if theirs['loop']:
                        self.assertEqual(ours['loop'], (theirs['lps'], min(theirs['lpe'], theirs['len'])))
                    else:
                        # a switched-off loop keeps no points
                        self.assertEqual(ours['loop'], (0, 0), (ours, theirs))
                if have('openmpt123'):
                    r = run(['openmpt123', '--info', path])
                    text = r.stdout.decode('latin-1')
                    count = int(re.search(r'Samples\.*: (\d+)', text).group(1))
                    kind = re.search(r'Type\.*: (\w+)', text).group(1)
                    self.assertEqual(kind, name.split('.')[1])
                    self.assertEqual(count, info['samples'])

    def test_library_names_reach_the_slots(self):
        mods = fixture_modules()
        _, _, s3m = modinfo(self.write('x.s3m', mods['song.s3m']))
        self.assertEqual(s3m[0]['name'], 'a/b:..\\x0a\\x09Z')   # the DOS file name, raw
        self.assertEqual(s3m[1]['flags'] & 0x40, 0x40)          # stereo
        self.assertEqual(s3m[2]['rate'], 16726)
        _, _, it = modinfo(self.write('x.it', mods['song.it']))
        self.assertEqual(it[0]['name'], 'ONE.WAV')
        _, _, xm = modinfo(self.write('x.xm', mods['song.xm']))
        self.assertEqual(xm[3]['finetune'], -16)


class ChainOrder(TempDirTest):
    def test_chain_order(self):
        sine = bytes(int(100 * __import__('math').sin(i / 5.0)) & 0xFF for i in range(400))
        mod = fixture_modules()['song.mod']
        cases = [
            # (what, file name, bytes, accepted, type, the chunk tree's refusal expected on standard output)
            ('8SVX goes to the IFF loader', 'x.8svx', mw.svx(sine), True, MOD_TYPE_IFF, None),
            ('MOD loads after the chunk tree declined', 'x.mod', mod, True, 0x1, 'Not an IFF-like file'),
            ('short text refused by every loader', 'song.xyz', b'hello, not a module\n', False, None,
             'Not an IFF-like file'),
            ('raw .spl becomes one sample', 'x.spl', sine, True, MOD_TYPE_IFF, None),
            ('raw data with another extension is refused', 'x.raw', sine, False, None, None),
        ]
        for what, fname, data, accepted, kind, message in cases:
            with self.subTest(what):
                path = self.write(fname, data)
                out, info, slots = modinfo(path)
                self.assertEqual(info is not None, accepted, out)
                if accepted:
                    self.assertEqual(info['type'], kind)
                if message:
                    # printed with the program's other messages, never on standard error
                    self.assertIn(message + '\n', out)
                    self.assertNotIn(message, run([tool('modinfo'), path]).stderr.decode())

    @unittest.skipUnless(have('sox'), 'sox missing')
    def test_raw_files_and_the_unsigned_guess(self):
        for kind, unsigned in (('sb', 0), ('ub', 1)):
            with self.subTest(kind):
                raw = self.path('tone.' + kind)
                run(['sox', '-n', '-r', '8363', '-b', '8', '-c', '1', '-t', kind, raw, 'synth', '0.05',
                     'sine', '440'], check=True)
                with open(raw, 'rb') as f:
                    data = f.read()
                spl = self.write('x%s.spl' % kind, data)
                _, info, slots = modinfo(spl)
                self.assertEqual(info['song'], 'RAW')
                self.assertEqual(info['first'], 0)
                self.assertEqual([(s['length'], s['unsigned'], s['name']) for s in slots],
                                 [(len(data), unsigned, 'octave:0')])


class EightSvx(TempDirTest):
    def test_octaves_and_loops(self):
        body = bytes(range(256)) * 4  # 1024 >= 128 * 7
        _, info, slots = modinfo(self.write('x.8svx', mw.svx(body, octaves=3, one_shot=100, repeat=28,
                                                             name=b'three octaves')))
        self.assertEqual(info['samples'], 3)
        self.assertEqual(info['song'], 'three octaves')
        got = [(s['slot'], s['name'], s['length'], s['loop'], s['flags'] & 2) for s in slots]
        self.assertEqual(got, [(0, 'octave:2', 512, (400, 512), 2), (1, 'octave:1', 256, (200, 256), 2),
                               (2, 'octave:0', 128, (100, 128), 2)])

    def test_8ssp_is_one_unlooped_sample(self):
        _, info, slots = modinfo(self.write('x.8svx', mw.svx(bytes(76), form_type=b'8SSP', vhdr=False)))
        self.assertEqual([(s['name'], s['length'], s['loop']) for s in slots], [('octave:0', 76, (0, 0))])

    def test_names(self):
        cases = [
            ('NAME of odd length', b'abc', 'abc'),
            ('NAME without a zero is cut to 31', b'N' * 40, 'N' * 31),
            ('NAME ends at its zero', b'ab\0cd', 'ab'),
        ]
        for what, raw, expected in cases:
            with self.subTest(what):
                _, info, _ = modinfo(self.write('n.8svx', mw.svx(bytes(10), name=raw)))
                self.assertEqual(info['song'], expected)

    def test_refusals(self):
        cases = [
            ('missing VHDR', mw.svx(bytes(10), vhdr=False), 'FORM(8SVX) missing VHDR chunk!'),
            ('short VHDR', mw.svx(bytes(10), vhdr_size=10), None),
            ('missing BODY', mw.svx(None), 'FORM(8XXX) missing BODY critical chunk!'),
            ('compressed', mw.svx(bytes(10), compression=1), None),
            ('form type of zero bytes', mw.svx(bytes(10), form_type=b'\0\0\0\0'), None),
            ('200 octaves over an empty BODY', mw.svx(b'', octaves=200), None),
            ('octaves need more than the BODY', mw.svx(bytes(100), octaves=2, one_shot=100), None),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                out, info, _ = modinfo(self.write('bad.8svx', data))
                self.assertIsNone(info, out)
                if message:
                    self.assertIn(message, out)

    @unittest.skipUnless(have('sox'), 'sox missing')
    def test_sox_8svx_body_is_the_sample(self):
        svx = self.path('x.8svx')
        run(['sox', '-n', '-r', '8363', '-b', '8', '-c', '1', svx, 'synth', '0.05', 'sine', '440'], check=True)
        expected = run(['sox', svx, '-t', 'sb', '-'], check=True).stdout
        dump = self.path('dump')
        import os
        os.makedirs(dump)
        # The converter's raw file is the loaded data + 128.
        r = run([tool('trackport'), svx, dump])
        self.assertEqual(r.returncode, 0, r.stdout)
        with open(self.path('dump', 'x_8svx', 'samples', 'octave_0'), 'rb') as f:
            raw = f.read()
        self.assertEqual(raw, bytes((b + 128) & 0xFF for b in expected))


@unittest.skipUnless(have('sox') and have('sndfile-info'), 'sox or sndfile-info missing')
class ChunkTrees(TempDirTest):
    def listing(self, path):
        """(id, size) of each chunk sndfile-info reports."""
        text = run(['sndfile-info', path]).stdout.decode('latin-1')
        return [(m.group(1).strip(), int(m.group(2)))
                for m in re.finditer(r'^ ?([A-Za-z ]{3,4}) ?: (\d+)$', text, re.M)
                if m.group(1).strip() not in ('RIFF', 'FORM', 'riff', 'Length')]

    def tree(self, path):
        r = run([tool('ifftree'), path])
        self.assertEqual(r.returncode, 0, r.stdout)
        return [(l.split()[0], int(l.split()[-1])) for l in r.stdout.decode('latin-1').splitlines()
                if l.startswith('  ')]

    def test_trees_agree_with_sndfile_info(self):
        cases = [('wav', 0), ('aiff', 0), ('w64', 24)]
        for ext, header in cases:
            with self.subTest(ext):
                p = self.path('t.' + ext)
                run(['sox', '-n', '-r', '8000', '-b', '16', '-c', '1', p, 'synth', '0.011', 'sine', '440'],
                    check=True)
                theirs = [(cid, size - header) for cid, size in self.listing(p)]
                ours = [(cid.strip(), size - (size % 2 if ext == 'aiff' else 0)) for cid, size in self.tree(p)]
                self.assertEqual(ours, theirs)
        if have('sndfile-convert'):
            caf = self.path('t.caf')
            run(['sndfile-convert', '-pcm16', self.path('t.wav'), caf], check=True)
            self.assertEqual([c for c, _ in self.tree(caf)], ['desc', 'free', 'data'])
            self.assertEqual(self.tree(caf), self.listing(caf))

    @unittest.skipUnless(have('csvmidi'), 'csvmidi missing')
    def test_midi_file(self):
        csv = self.write('m.csv', b'0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Note_on_c, 0, 60, 90\n'
                                  b'1, 96, Note_off_c, 0, 60, 0\n1, 96, End_track\n0, 0, End_of_file\n')
        mid = self.path('m.mid')
        run(['csvmidi', csv, mid], check=True)
        r = run([tool('ifftree'), mid]).stdout.decode()
        self.assertEqual([l.split()[0] for l in r.splitlines()], ['MIDI', 'MThd', 'MTrk'])


if __name__ == '__main__':
    unittest.main()
