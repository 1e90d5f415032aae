"""The DW replayer's loader over images laid out by dwwriter: one table of
accepted and refused images, the chain's order, and trackport on a DW
module."""
import os
import re
import unittest

import dwwriter as dw
from convtest import TempDirTest, fixture_modules, modinfo, run, tool

MOD_TYPE_DW = 0x4000000
SAMPLES_10 = [dict(length=200, period=428, loopptr=0x100, volume=50, finetune=-3),
              dict(length=150, period=214, loopptr=-1, volume=40, finetune=7)]


def dwinfo(path):
    r = run([tool('dwinfo'), path], timeout=60)
    text = r.stdout.decode()
    if r.returncode != 0:
        return None
    head = re.search(r'variant (-?\d+) voices (\d+) songs (\d+) master (\d+) reader (\d+) codes (-?\d+) (-?\d+) '
                     r'(-?\d+)', text)
    wave = re.search(r'wave (-?\d+) center (-?\d+) range (-?\d+) (-?\d+) low (\d+) high (\d+) step (\d+) '
                     r'flag (-?\d+)', text)
    out = dict(variant=int(head.group(1)), voices=int(head.group(2)), songs=int(head.group(3)),
               master=int(head.group(4)), reader=int(head.group(5)),
               codes=tuple(int(head.group(i)) for i in (6, 7, 8)),
               wave=int(wave.group(1)), center=int(wave.group(2)),
               ranges=(int(wave.group(3)), int(wave.group(4))), high=int(wave.group(6)), step=int(wave.group(7)),
               flag=int(wave.group(8)), delays=[int(x) for x in re.findall(r'song speed \d+ delay (\d+)', text)],
               samples=[])
    for m in re.finditer(r'sample (\d+) filled (\d) length (\d+) rate (-?\d+) loopptr (-?\d+) volume (-?\d+) '
                         r'finetune (-?\d+) data (\d+)', text):
        out['samples'].append(dict(length=int(m.group(3)), rate=int(m.group(4)), loopptr=int(m.group(5)),
                                   volume=int(m.group(6)), finetune=int(m.group(7)), datapos=int(m.group(8))))
    return out


def cases():
    """(what, bytes, expected, extra checks)"""
    out = []
    d, e = dw.build()
    out.append(('two samples, byte songs, two 0x6100', d, e, {}))
    d, e = dw.build(single_6100=True)
    out.append(('0x6100 without a second: info right after it', d, e, {}))
    d, e = dw.build(word_songs=[6, 7], entry_size=18, songs=2)
    out.append(('word songs, long track offsets (0xC0FC 18)', d, e, dict(reader=4)))
    d, e = dw.build(samples=SAMPLES_10, word_songs=[6], entry_size=10)
    out.append(('0xC0FC 10: variant 10 reads volume and fine tune', d, e, {}))
    d, e = dw.build(variant_start=True)
    out.append(('0x48E7/0x6100 start: variant 30', d, e, {}))
    d, e = dw.build(info_long=True)
    out.append(('0x84C3 with 0xDBFC: long info size', d, e, {}))
    d, e = dw.build(info_size=12)
    out.append(('info size 12: variant 20', d, e, {}))
    d, e = dw.build(master=48, voices=3)
    out.append(('0xBE7C with 0x377C: master volume', d, e, dict(master=48)))
    d, e = dw.build(stage4=dw.stage4_flag)
    out.append(('0x47FA/0x4A2B/0x103A/0xC0FC: delays scaled, flag value', d, e, dict(flag=-16, delays=[3])))
    d, e = dw.build(stage4=dw.stage4_0c68)
    e['variant'] = 40
    out.append(('0x0C68/0x0C11: variant 40', d, e, {}))
    for kind in (41, 21, 11, 31, 32):
        d, e = dw.build(stage4=dw.stage4_jump(kind))
        e['variant'] = kind
        out.append(('0x4ED2 table: variant %d' % kind, d, e, {}))
    d, e = dw.build(wave=dict(target='itab1', center_word=31, range_a=-5, range_b=9), stage4=dw.stage4_wave)
    out.append(('0x207A/0x323C wave sample and 0x0C6B', d, e,
                dict(wave=1, center=64, ranges=(-5, 9), high=0x10 + e['samples'][1]['datapos'], step=2)))
    d, e = dw.build(rate_step=(0x066B, 100, 'itab0'))
    e['samples'][0]['rate'] += 100
    out.append(('0x066B raises a rate', d, e, {}))
    d, e = dw.build(rate_step=(0x046B, 63, 'itab1'))
    e['samples'][1]['rate'] -= 63
    out.append(('0x046B lowers a rate', d, e, {}))
    d, e = dw.build(info_size_missing=True, wave=dict(target='itab1', center_word=1, range_a=1, range_b=1))
    out.append(('info size 0: every entry reads the first row, the wave step is skipped', d, e, dict(wave=-1)))
    d, e = dw.build(stage4=dw.stage4_trap)
    out.append(('0x0C6B after another word moves on', d, e, {}))
    # refusals
    basic, be = dw.build()
    refused = dict(accepted=False)
    out.append(('under 100 bytes', basic[:99], refused, {}))
    out.append(('0x48E7 without 0x6100', bytes([0x48, 0xE7]) + bytes(120), refused, {}))
    out.append(('first speed above 255', dw.build(word_songs=[0x100], entry_size=10)[0], refused, {}))
    out.append(('more than 128 songs', dw.build(word_songs=[6] * 129, entry_size=10, songs=129)[0], refused, {}))
    out.append(('truncated sample data', basic[:be['samples'][1]['datapos'] + 20], refused, {}))
    out.append(('truncated info table', basic[:be['labels']['itab'] + 8], refused, {}))
    out.append(('more than 240 sample entries', dw.build(count_override=240)[0], refused, {}))
    long_sample = [dict(length=200, period=428, loopptr=-1, volume=1, finetune=0),
                   dict(length=150, period=0, loopptr=-1, volume=1, finetune=0)]
    d, e = dw.build(samples=long_sample)
    at = e['samples'][1]['datapos'] - 6
    d = d[:at] + (100000).to_bytes(4, 'big') + d[at + 4:]
    out.append(('a length past the end', d, refused, {}))
    # Stage 3 meets 0x4BFA behind a word that names no table and turns back
    # to it for ever: refused, and at once.
    trap = bytearray(400)
    for at, word in ((0, 0x6100), (4, 0x4A2B), (6, 0x1111), (10, 0x4BFA), (16, 0x41FA), (18, 0x0100),
                     (20, 0x1230), (24, 0x4E75)):
        trap[at:at + 2] = word.to_bytes(2, 'big')
    for at in range(276, 284, 2):
        trap[at:at + 2] = (284).to_bytes(2, 'big')
    out.append(('stage 3 turning back to the same 0x4BFA', bytes(trap), refused, {}))
    return out


class DWLoader(TempDirTest):
    def test_images(self):
        for what, data, expected, extra in cases():
            with self.subTest(what):
                path = self.write('dw.case', data)
                got = dwinfo(path)
                _, info, slots = modinfo(path)
                if not expected['accepted']:
                    self.assertIsNone(got)
                    self.assertTrue(info is None or info['type'] != MOD_TYPE_DW)
                    continue
                self.assertIsNotNone(got)
                self.assertEqual(got['variant'], expected['variant'])
                self.assertEqual(got['voices'], expected['voices'])
                self.assertEqual(got['songs'], expected['songs'])
                for key, value in extra.items():
                    self.assertEqual(got[key], value, key)
                self.assertEqual(len(got['samples']), len(expected['samples']))
                for ours, theirs in zip(got['samples'], expected['samples']):
                    for key in ('length', 'rate', 'loopptr', 'volume', 'finetune', 'datapos'):
                        self.assertEqual(ours[key], theirs[key], key)
                # through the chain: slots 0..n-1, loops over the whole sample, rate left 0
                self.assertEqual(info['type'], MOD_TYPE_DW)
                self.assertEqual(info['song'], 'Unnamed DW')
                self.assertEqual(info['first'], 0)
                for slot, theirs in zip(slots, expected['samples']):
                    loop = (0, theirs['length']) if theirs['loopptr'] != -1 else (0, 0)
                    self.assertEqual((slot['length'], slot['loop'], slot['rate']), (theirs['length'], loop, 0))

    def test_tracker_modules_are_not_dw(self):
        for name, data in fixture_modules().items():
            with self.subTest(name):
                self.assertIsNone(dwinfo(self.write(name, data)))

    def test_trackport_converts_a_dw_module(self):
        data, expected = dw.build()
        module = self.write('m/dw.title', data)
        out = self.path('out')
        r = run([tool('trackport'), module, out, os.path.join(self.dir, 'r.txt')])
        self.assertEqual(r.returncode, 0, r.stdout)
        folder = os.path.join(out, 'dw_title')
        with open(os.path.join(folder, 'title(Paula).sfz'), encoding='latin-1') as f:
            paula = f.read()
        self.assertTrue(os.path.isfile(os.path.join(folder, 'title(Inter).sfz')))
        self.assertEqual(paula.split('\n')[1], '// Original interal name:Unnamed DW')
        self.assertEqual(re.findall(r'^// sample id: (\d+) name:(\S+)', paula, re.M),
                         [('0', 'sample00'), ('1', 'sample01')])
        for i, s in enumerate(expected['samples']):
            with open(os.path.join(folder, 'samples', 'sample%02x' % i), 'rb') as f:
                self.assertEqual(f.read(), bytes((b + 128) & 0xFF for b in s['data']))
            info = run([tool('wavinfo'), os.path.join(folder, 'samples', 'sample%02x.wav' % i)]).stdout.decode()
            self.assertIn('rate 8363 ', info)


if __name__ == '__main__':
    unittest.main()
