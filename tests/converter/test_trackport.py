"""trackport end to end: the command line, both sfz files read by a strict
reader, sample files judged by libxmp, libsndfile, sox and Python's wave,
and names taken from hostile modules."""
import math
import os
import re
import shutil
import struct
import unittest
import wave

import modwriter as mw
import sfzreader
from convtest import TempDirTest, fixture_modules, have, modinfo, run, tool, xmpinfo

STARS62 = '*' * 62
BANNER = ('\n' + STARS62 + '\n' + '*          TRACKPORT 1.6 *\n' + STARS62 + '\n' + '*' + ' ' * 60 + '*\n'
          '* Type : trackport input.mod outputpath output_result_file     *\n' + '*' + ' ' * 60 + '*\n' +
          STARS62 + '\n\n')
DAC = '*com.Vantor.DAC.8Bit.Linear|'


def pitch(rate, length, finetune):
    """transpose and tune as the converter computes them."""
    fine = finetune * 100.0 / 128.0
    cents = math.log10(rate / (length * 261.6255653)) * 3986.313713864835 + fine
    transpose = int(cents / 100.0)
    return transpose, cents - 100.0 * transpose, fine


def listing(root):
    out = set()
    for base, dirs, files in os.walk(root):
        for n in dirs + files:
            out.add(os.path.join(base, n))
    return out


class Conversion(TempDirTest):
    def convert(self, name, data, *extra):
        module = self.write(name, data)
        out = self.path('out')
        r = run([tool('trackport'), module, out] + list(extra))
        return r, out

    def sfz(self, folder, base):
        with open(os.path.join(folder, base + '(Paula).sfz'), encoding='latin-1') as f:
            paula = f.read()
        with open(os.path.join(folder, base + '(Inter).sfz'), encoding='latin-1') as f:
            inter = f.read()
        return paula, inter


class CommandLine(Conversion):
    def test_arguments(self):
        missing = self.path('missing.mod')
        xyz = self.write('song.xyz', b'this is no module at all\n')
        # an empty output path must not become the root folder
        module = self.write('empty-args-%d.xm' % os.getpid(), fixture_modules()['song.xm'])
        at_root = '/' + os.path.basename(module).replace('.', '_')
        self.addCleanup(shutil.rmtree, at_root, True)
        cases = [
            # (what, arguments, exit code, exact output or None, texts in the output, in this order)
            ('no argument', [], 255, 'No input file!\n' + BANNER, []),
            ('help', ['/?'], 0, BANNER, []),
            ('short help', ['-h'], 0, BANNER, []),
            ('long help', ['--help'], 0, BANNER, []),
            ('two characters are a file name', ['ab'], 255, 'file not found!\n', []),
            ('missing file', [missing], 255, 'file not found!\n', []),
            ('empty output path', [module, ''], 255, 'Empty output path!\n' + BANNER, []),
            ('empty output path and a result file', [module, '', 'r.txt'], 255, 'Empty output path!\n' + BANNER,
             []),
            ('empty result file path', [module, 'o', ''], 255, 'Empty result file path!\n' + BANNER, []),
            ('unsupported', [xyz, self.path('o')], 255, None,
             ['Not an IFF-like file\n', 'not converted: %s: no loader accepts it\n' % xyz,
              'Unsupported extension:xyz\n']),
        ]
        for what, args, code, exact, texts in cases:
            with self.subTest(what):
                r = run([tool('trackport')] + args, cwd=self.dir)
                self.assertEqual(r.returncode, code)
                out = r.stdout.decode()
                if exact is not None:
                    self.assertEqual(out, exact)
                at = 0
                for t in texts:
                    self.assertIn(t, out[at:])
                    at = out.index(t, at) + len(t)
                # every message goes to standard output
                self.assertEqual(r.stderr.decode(), '')
                # nothing written for a refused command line
                self.assertEqual(sorted(os.listdir(self.dir)), sorted([os.path.basename(module), 'song.xyz']))
                self.assertFalse(os.path.exists(at_root))
        self.assertEqual(BANNER.split('\n')[2], '*          TRACKPORT 1.6 *')

    def test_amiga_name_with_result_file(self):
        module = self.write('m/mod.Ice Dance', fixture_modules()['song.mod'])
        out = self.path('out')
        result = os.path.join(out, 'r.txt')
        os.makedirs(out)
        r = run([tool('trackport'), module, out, result])
        self.assertEqual(r.returncode, 0, r.stdout)
        text = r.stdout.decode()
        self.assertTrue(text.startswith('TRACKPORT converter version:1.6\nin     :%s\noutpath:%s\nresultinfo:%s\n'
                                        % (module, out, result)), text)
        folder = os.path.join(out, 'mod_Ice_Dance')
        paula = os.path.join(folder, 'Ice Dance(Paula).sfz')
        self.assertTrue(os.path.isfile(paula))
        self.assertTrue(os.path.isfile(os.path.join(folder, 'Ice Dance(Inter).sfz')))
        self.assertTrue(os.path.isdir(os.path.join(folder, 'samples')))
        with open(result, 'rb') as f:
            self.assertEqual(f.read(), paula.encode())  # no line end

    def test_two_arguments_write_beside_the_module(self):
        module = self.write('m/dw.title.mod', fixture_modules()['song.mod'])
        r = run([tool('trackport'), module])
        self.assertEqual(r.returncode, 0)
        self.assertTrue(os.path.isfile(self.path('m', 'dw_title_mod', 'dw.title(Paula).sfz')))
        self.assertEqual(os.listdir(self.path('m')).count('r.txt'), 0)

    def test_sfz_that_cannot_be_created(self):
        module = self.write('song.mod', fixture_modules()['song.mod'])
        out = self.path('out')
        os.makedirs(os.path.join(out, 'song_mod', 'song(Paula).sfz'))  # a folder in the way
        result = self.path('r.txt')
        r = run([tool('trackport'), module, out, result])
        self.assertEqual(r.returncode, 255)
        text = r.stdout.decode()
        self.assertIn('error creating %s/song_mod/song(Paula).sfz\n' % out, text)
        self.assertNotIn('Unsupported extension', text)
        self.assertFalse(os.path.exists(result))
        self.assertTrue(os.path.isfile(os.path.join(out, 'song_mod', 'song(Inter).sfz')))

    @unittest.skipUnless(os.path.exists('/dev/full'), 'no /dev/full')
    def test_writes_that_fail(self):
        # A file whose writes fail (a link to /dev/full) is reported like one
        # that cannot be opened.
        data = mw.xm([mw.smp('a'), mw.smp('b')])
        out = self.path('out')
        samples = os.path.join(out, 'w_xm', 'samples')
        os.makedirs(samples)
        os.symlink('/dev/full', os.path.join(samples, 'a.wav'))
        os.symlink('/dev/full', os.path.join(out, 'w_xm', 'w(Inter).sfz'))
        module = self.write('w.xm', data)
        result = self.path('r.txt')
        r = run([tool('trackport'), module, out, result])
        text = r.stdout.decode()
        self.assertIn('Not able to open output file %s/a.wav\n' % samples, text)
        self.assertIn('error creating %s/w_xm/w(Inter).sfz\n' % out, text)
        self.assertEqual(r.returncode, 255)
        self.assertFalse(os.path.exists(result))
        with open(os.path.join(out, 'w_xm', 'w(Paula).sfz'), encoding='latin-1') as f:
            regs = sfzreader.regions(f.read())
        # the failed copy takes no keyswitch: b answers the same key
        self.assertEqual([(r['sw_label'], r['sw_last']) for r in regs], [('a', '0'), ('b', '0')])

    @unittest.skipUnless(have('strace'), 'no strace')
    def test_one_sync_for_the_whole_conversion(self):
        # Every file goes into place by a rename from its temporary; the
        # outputs are synced once, after the last of those renames, and the
        # result file (the report of success) only after that sync.
        samples = 20
        module = self.write('many.xm', mw.xm([mw.smp('s%02d' % k, data=[k] * 32) for k in range(samples)]))
        out = self.path('out')
        result = self.path('r.txt')
        trace = self.path('trace')
        # LeakSanitizer cannot run under ptrace.
        env = dict(os.environ, ASAN_OPTIONS='detect_leaks=0')

        def traced(*inject):
            args = ['strace', '-f', '-o', trace, '-e', 'trace=fsync,fdatasync,syncfs,sync,rename,renameat,renameat2']
            args += [a for i in inject for a in ('-e', i)]
            r = run(args + [tool('trackport'), module, out, result], env=env)
            with open(trace) as f:
                return r, [line for line in f if '(' in line]

        r, calls = traced()
        self.assertEqual(r.returncode, 0, r.stdout)
        renamed = [re.search(r'"([^"]*)"\) += 0$', c.strip()).group(1) for c in calls if 'rename' in c]
        syncs = [k for k, c in enumerate(calls) if re.search(r'\b(fsync|fdatasync|syncfs|sync)\(', c)]
        syncfs = [k for k, c in enumerate(calls) if 'syncfs(' in c and c.strip().endswith('= 0')]
        written = sorted([os.path.basename(p) for p in listing(out) if os.path.isfile(p)] + ['r.txt'])
        self.assertEqual(len(written), 2 * samples + 3)
        self.assertEqual(sorted(os.path.basename(n) for n in renamed), written)
        # one syncfs; the result file's own sync and its folder's: no more,
        # however many files the module makes
        self.assertEqual(len(syncfs), 1, ''.join(calls))
        self.assertLessEqual(len(syncs), 3, ''.join(calls))
        result_rename = next(k for k, c in enumerate(calls) if 'rename' in c and '/r.txt"' in c)
        last_output_rename = max(k for k, c in enumerate(calls) if 'rename' in c and '/r.txt"' not in c)
        self.assertLess(last_output_rename, syncfs[0])
        self.assertLess(syncfs[0], result_rename)

        # A sync that fails fails the run: no result names files that may
        # not be on disk.
        os.remove(result)
        r, calls = traced('inject=syncfs:error=EIO')
        text = r.stdout.decode()
        self.assertEqual(r.returncode, 255, text)
        self.assertIn('error syncing the files written to %s/many_xm\n%s/many_xm: Input/output error\n'
                      % (out, out), text)
        self.assertIn('not converted in full: %s; no result file written\n' % module, text)
        self.assertFalse(os.path.exists(result))

    def test_forty_samples(self):
        S = mw.smp
        data = mw.xm([S('n%02d' % i, data=[i] * 32) for i in range(40)])
        r, out = self.convert('forty.xm', data)
        self.assertEqual(r.returncode, 0)
        paula, inter = self.sfz(os.path.join(out, 'forty_xm'), 'forty')
        for text in (paula, inter):
            self.assertIn('// oups not enough keyswitch room! _mod->m_nSamples=40\n', text)
            regs = sfzreader.regions(text)
            self.assertEqual([r['sw_label'] for r in regs], ['n%02d' % i for i in range(36)])
            self.assertEqual([int(r['sw_last']) for r in regs], list(range(36)))


class Output(Conversion):
    def test_header_lines(self):
        r, out = self.convert('t.s3m', fixture_modules()['song.s3m'])
        paula, inter = self.sfz(os.path.join(out, 't_s3m'), 't')
        p, i = paula.split('\n'), inter.split('\n')
        stars = '// ' + '*' * 70
        self.assertEqual(p[0], stars)
        self.assertEqual(p[1], '// Original interal name:s3m song')
        self.assertEqual(p[2], '// Converted with TRACKPORT Converter v1.0.0.0')
        self.assertTrue(re.fullmatch(r'// Conversion  Date : \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}', p[10]))
        self.assertEqual(p[:12], i[:12])
        self.assertEqual(p[12], '// NOTE: this SFZ file ONLY makes sense if blipforge is installed!')
        self.assertEqual(p[20:25], ['#include "$7361_path/Programs/pc2ks.sfz"',
                                    '#include "$7361_path/Programs/pre.sfz"',
                                    '#include "$7361_path/Programs/lfo.sfz"',
                                    '#include "$7361_path/Programs/post.sfz"', stars])
        self.assertEqual(p[29], 'sample_const_param01=0.0001  //(DC drift) assumes 352800Khz ')
        self.assertEqual(p[37], 'ampeg_attack_oncc73=0\t')
        self.assertEqual(p[48], 'sw_lokey=0 sw_hikey=35 sw_default=0 lokey=36 hikey=84')
        self.assertEqual(i[12:17], ['<control>', 'default_path=samples/', '', '<group>',
                                    'sw_lokey=0 sw_hikey=35 sw_default=0 lokey=36 hikey=84'])
        self.assertIn('stereo samples are too hifi! :) \n', r.stdout.decode())

    def test_goldens(self):
        # Both files whole, the conversion date (line 11) masked.
        S = mw.smp
        data = mw.xm([S('a', data=[0] * 32), S('b', data=[1, -1] * 500, finetune=-8, loop=(100, 900)),
                      S('', data=[]), S('', data=[5] * 64)], title='Golden song')
        r, out = self.convert('golden.xm', data)
        self.assertEqual(r.returncode, 0)
        here = os.path.dirname(os.path.abspath(__file__))
        for produced, golden in zip(self.sfz(os.path.join(out, 'golden_xm'), 'golden'), ('paula.sfz', 'inter.sfz')):
            with open(os.path.join(here, 'golden', golden), encoding='latin-1') as f:
                expected = f.read().split('\n')
            got = produced.split('\n')
            self.assertTrue(got[10].startswith('// Conversion  Date : '))
            got[10] = expected[10]
            self.assertEqual(got, expected)
            sfzreader.parse(produced)

    def test_pitch_examples(self):
        S = mw.smp
        data = mw.xm([S('a', data=[0] * 32), S('b', data=[0] * 1000, finetune=-8)])
        r, out = self.convert('p.xm', data)
        paula, inter = self.sfz(os.path.join(out, 'p_xm'), 'p')
        pr, ir = sfzreader.regions(paula), sfzreader.regions(inter)
        self.assertEqual((pr[0]['transpose'], pr[0]['tune']), ('0', '-1.86584'))
        self.assertNotIn('tune', ir[0])
        self.assertEqual((pr[1]['transpose'], pr[1]['tune']), ('-59', '-67.057'))
        self.assertEqual(ir[1]['tune'], '-6.25')

    def test_every_region_against_independent_readers(self):
        for name, data in fixture_modules().items():
            with self.subTest(module=name):
                r, out = self.convert(name, data)
                self.assertEqual(r.returncode, 0, r.stdout)
                folder = os.path.join(out, name.replace('.', '_'))
                samples = os.path.join(folder, 'samples')
                paula, inter = self.sfz(folder, 'song')
                pregs, iregs = sfzreader.regions(paula), sfzreader.regions(inter)
                ids = [int(x) for x in re.findall(r'^// sample id: (\d+) name:', paula, re.M)]
                self.assertEqual(len(ids), len(pregs))
                self.assertEqual(len(iregs), len(pregs))
                dump = self.path('dump-' + name)
                os.makedirs(dump)
                xmp = xmpinfo(self.write(name, data), dump)
                _, info, slots = modinfo(self.path(name))
                by_slot = {s['slot']: s for s in slots}
                for k, (slot, p, i) in enumerate(zip(ids, pregs, iregs)):
                    label = p['sw_label']
                    self.assertEqual(int(p['sw_last']), k)
                    self.assertEqual(int(i['sw_last']), k)
                    self.assertEqual(p['sample'], DAC + label)
                    self.assertEqual(i['sample'], label + '.wav')
                    for f in (label, label + '.wav'):
                        real = os.path.realpath(os.path.join(samples, f))
                        self.assertEqual(os.path.dirname(real), os.path.realpath(samples))
                    theirs = xmp[slot - info['first']]
                    ours = by_slot[slot]
                    wide = theirs['wide']
                    # pitch
                    rate = ours['rate'] or 8363
                    transpose, tune, fine = pitch(rate, ours['length'], ours['finetune'])
                    self.assertEqual(int(p['transpose']), transpose)
                    self.assertAlmostEqual(float(p['tune']), tune, places=3)
                    self.assertEqual(float(i.get('tune', 0)), fine)
                    # loops
                    wav_info = run([tool('wavinfo'), os.path.join(samples, label + '.wav')]).stdout.decode()
                    m = re.search(r'rate (\d+) channels (\d+) frames (\d+) format 0x([0-9a-f]+) loop (-?\d+) (-?\d+)',
                                  wav_info)
                    self.assertIsNotNone(m, wav_info)
                    self.assertEqual(int(m.group(1)), rate)
                    self.assertEqual(int(m.group(3)), theirs['len'])
                    if theirs['loop']:
                        end = min(theirs['lpe'], theirs['len'])
                        self.assertEqual(p['loop_mode'], 'loop_sustain')
                        self.assertEqual((int(p['loop_start']), int(p['loop_end'])), (theirs['lps'], end - 1))
                        self.assertEqual((int(m.group(5)), int(m.group(6))), (theirs['lps'], end))
                    else:
                        self.assertEqual(p['loop_mode'], 'no_loop')
                        self.assertNotIn('loop_start', p)
                        self.assertEqual((m.group(5), m.group(6)), ('-1', '-1'))
                    # data: libmodplug rewrites frames from a loop's end on for its mixer
                    with open(os.path.join(dump, '%d.raw' % theirs['index']), 'rb') as f:
                        frames = f.read()
                    with open(os.path.join(samples, label), 'rb') as f:
                        raw = f.read()
                    with wave.open(os.path.join(samples, label + '.wav')) as w:
                        self.assertEqual(w.getsampwidth(), 2 if wide else 1)
                        self.assertEqual(w.getframerate(), rate)
                        pcm = w.readframes(w.getnframes())
                    n = min(theirs['lpe'], theirs['len']) if theirs['loop'] else theirs['len']
                    self.assertEqual(len(raw), theirs['len'])
                    if wide:
                        expected_raw = bytes((frames[2 * j + 1] + 128) & 0xFF for j in range(theirs['len']))
                        self.assertEqual(pcm[:2 * n], frames[:2 * n])
                    else:
                        expected_raw = bytes((b + 128) & 0xFF for b in frames)
                        self.assertEqual(pcm[:n], expected_raw[:n])
                    self.assertEqual(raw[:n], expected_raw[:n])
                    if have('soxi'):
                        self.assertEqual(run(['soxi', os.path.join(samples, label + '.wav')]).returncode, 0)

    def test_signed_bytes(self):
        data = mw.xm([mw.smp('s', data=[-128, 0, 127, 0])])
        r, out = self.convert('b.xm', data)
        samples = os.path.join(out, 'b_xm', 'samples')
        with open(os.path.join(samples, 's'), 'rb') as f:
            self.assertEqual(f.read(), b'\x00\x80\xff\x80')
        with wave.open(os.path.join(samples, 's.wav')) as w:
            self.assertEqual(w.readframes(4), b'\x00\x80\xff\x80')

    def test_loop_past_the_end_is_clipped(self):
        # loop 100..2000 on 1500 frames (S3M keeps points the library clips)
        data = mw.s3m([mw.smp('l', data=[0] * 1500, loop=(100, 2000))])
        r, out = self.convert('l.s3m', data)
        paula, _ = self.sfz(os.path.join(out, 'l_s3m'), 'l')
        reg = sfzreader.regions(paula)[0]
        self.assertEqual((reg['loop_start'], reg['loop_end']), ('100', '1499'))
        info = run([tool('wavinfo'), os.path.join(out, 'l_s3m', 'samples', 'l.wav')]).stdout.decode()
        self.assertIn('loop 100 1500', info)

    def test_eight_svx_slots_from_zero(self):
        body = bytes(range(256)) * 4
        r, out = self.convert('x.8svx', mw.svx(body, octaves=3, one_shot=100, repeat=28))
        self.assertEqual(r.returncode, 0)
        paula, inter = self.sfz(os.path.join(out, 'x_8svx'), 'x')
        self.assertEqual(re.findall(r'^// sample id: (\d+) name:(\S+)', paula, re.M),
                         [('0', 'octave_2'), ('1', 'octave_1'), ('2', 'octave_0')])
        self.assertIn('// Original interal name:8SVX File\n', paula)


def sf2_samples(path):
    """name -> (length, rate, loop start, loop end) of an sf2's sample headers."""
    with open(path, 'rb') as f:
        data = f.read()
    at = data.index(b'shdr')
    size = struct.unpack('<I', data[at + 4:at + 8])[0]
    out = {}
    for k in range(size // 46 - 1):  # the last record is the terminal one
        rec = data[at + 8 + 46 * k:at + 8 + 46 * (k + 1)]
        start, end, loop_start, loop_end, rate = struct.unpack('<IIIII', rec[20:40])
        out[rec[:20].split(b'\0')[0].decode('latin-1')] = (end - start, rate, loop_start - start, loop_end - start)
    return out


@unittest.skipUnless(have('polyphone'), 'polyphone missing')
class Polyphone(Conversion):
    def test_inter_instruments_import(self):
        for name, data in fixture_modules().items():
            with self.subTest(module=name):
                r, out = self.convert(name, data)
                folder = os.path.join(out, name.replace('.', '_'))
                sf2dir = self.path('sf2-' + name)
                os.makedirs(sf2dir)
                env = dict(os.environ, QT_QPA_PLATFORM='offscreen', XDG_RUNTIME_DIR=self.dir, HOME=self.dir)
                run(['polyphone', '-1', '-i', os.path.join(folder, 'song(Inter).sfz'), '-d', sf2dir, '-o', 'song'],
                    env=env, timeout=120)
                headers = sf2_samples(os.path.join(sf2dir, 'song.sf2'))
                _, info, slots = modinfo(self.path(name))
                xmp = xmpinfo(self.path(name))
                _, inter = self.sfz(folder, 'song')
                labels = [reg['sw_label'] for reg in sfzreader.regions(inter)]
                ids = [int(x) for x in re.findall(r'^// sample id: (\d+) name:', inter, re.M)]
                self.assertEqual(len(headers), len(labels))
                for slot, label in zip(ids, labels):
                    theirs = xmp[slot - info['first']]
                    length, rate, loop_start, loop_end = headers[label[:20]]
                    self.assertEqual(length, theirs['len'], label)
                    self.assertEqual(rate, by_rate(slots, slot), label)
                    if theirs['loop']:
                        self.assertEqual((loop_start, loop_end), (theirs['lps'], min(theirs['lpe'], theirs['len'])))


def by_rate(slots, slot):
    for s in slots:
        if s['slot'] == slot:
            return s['rate'] or 8363
    return None


class HostileNames(Conversion):
    NAMES = ['bass', 'bass', 'bass', 'bass0', 'x', 'x.wav', 'lead/pad:1', '..', 'a\nvolume=-20\tkey=60',
             '$HIKEY', '', '.', 'lead', 'lead', 'q"#=', 'x.wav']

    def test_names_stay_inside_and_apart(self):
        S = mw.smp
        data = mw.xm([S(n, data=[k] * 40) for k, n in enumerate(self.NAMES)])
        before = listing(self.dir)
        r, out = self.convert('h.xm', data)
        self.assertEqual(r.returncode, 0, r.stdout)
        folder = os.path.join(out, 'h_xm')
        samples = os.path.join(folder, 'samples')
        after = listing(self.dir)
        new = after - before - {self.path('h.xm')}
        self.assertTrue(all(p == out or p.startswith(folder) for p in new), sorted(new))
        paula, inter = self.sfz(folder, 'h')
        expected = ['bass', 'bass0', 'bass1', 'bass02', 'x', 'x.wav3', 'lead_pad_1', 'sample08',
                    'a_volume_-20_key_60', '_HIKEY', 'sample0b', 'sample0c', 'lead', 'lead4', 'q___', 'x.wav5']
        for text, sample in ((paula, lambda n: DAC + n), (inter, lambda n: n + '.wav')):
            regs = sfzreader.regions(text)
            self.assertEqual([r['sw_label'] for r in regs], expected)
            self.assertEqual([r['sample'] for r in regs], [sample(n) for n in expected])
            keys = {'sw_last', 'sw_label', 'sample', 'transpose', 'tune', 'loop_mode'} if text is paula else \
                {'sw_last', 'sw_label', 'sample'}
            for reg in regs:
                self.assertEqual(set(reg), keys)
        self.assertEqual(len(os.listdir(samples)), 2 * len(expected))
        for k, n in enumerate(expected):
            with open(os.path.join(samples, n), 'rb') as f:
                self.assertEqual(f.read(), bytes([k + 128]) * 40, n)


if __name__ == '__main__':
    unittest.main()
