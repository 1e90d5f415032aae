"""trackport under hostile input and as a user runs it: files it must not
read (MIDI, patches, FIFOs, folders), outputs it cannot write (blocked
paths, a full disk, planted links), a file of many chunks, packed modules
and sample names the library keeps apart. Each case ends in a clear
message, a non-zero exit where something was not written, and nothing
written outside the output folder."""
import glob
import os
import resource
import stat
import struct
import unittest

import modwriter as mw
import sfzreader
from convtest import TempDirTest, fixture_modules, run, tool

HERE = os.path.dirname(os.path.abspath(__file__))
S = mw.smp


def midi(tracks=1):
    track = b'\x00\x90\x3c\x40\x60\x80\x3c\x00\x00\xff\x2f\x00'
    return (b'MThd' + struct.pack('>IHHH', 6, 1, tracks, 96) +
            tracks * (b'MTrk' + struct.pack('>I', len(track)) + track))


def listing(root):
    return sorted(os.path.relpath(os.path.join(b, n), root) for b, ds, fs in os.walk(root) for n in ds + fs)


class Hostile(TempDirTest):
    def trackport(self, *args, **kw):
        r = run([tool('trackport')] + [str(a) for a in args], timeout=60, **kw)
        self.assertGreaterEqual(r.returncode, 0, 'killed by signal %d' % -r.returncode)
        return r, r.stdout.decode('latin-1')

    def peak_kb(self, *args):
        """The largest resident size (kB) of one trackport run."""
        peak = run(['python3', '-c', 'import resource, subprocess, sys\n'
                    'subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL)\n'
                    'print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)',
                    tool('trackport')] + [str(a) for a in args])
        return int(peak.stdout)

    def convert(self, name, data, result=True):
        module = self.write(name, data)
        out = self.path('out')
        os.makedirs(out, exist_ok=True)
        args = [module, out] + ([self.path('r.txt')] if result else [])
        return self.trackport(*args)

    def regions(self, folder, base, which='Paula'):
        with open(os.path.join(folder, '%s(%s).sfz' % (base, which)), encoding='latin-1') as f:
            return sfzreader.regions(f.read())


class RefusedInput(Hostile):
    def test_files_that_are_no_modules(self):
        packed_midi = mw.mmcmp(midi(2) + bytes(64))
        # a stored block flagged bit-packed: its bytes are no bit stream
        bit_packed = bytearray(mw.mmcmp(fixture_modules()['song.xm']))
        bit_packed[struct.unpack('<I', bit_packed[24:28])[0] + 14] |= 1
        # an S3M whose instrument table runs past the end of the file
        s3m = bytearray(fixture_modules()['song.s3m'][:0x100])
        s3m[0x22:0x24] = struct.pack('<H', 245)
        patch = b'GF1PATCH110\0ID#000002\0' + bytes(300)
        cases = [
            # (what, file name, bytes, reason in the output)
            ('Standard MIDI file', 'song.mid', midi(), 'a Standard MIDI file holds no samples to convert'),
            ('MIDI with a module extension', 'song.mod', midi(3), 'a Standard MIDI file holds no samples'),
            ('RIFF MIDI', 'song.rmi', b'RIFF' + struct.pack('<I', 4 + 8 + len(midi())) + b'RMID' + b'data' +
             struct.pack('<I', len(midi())) + midi(), 'a RIFF MIDI file holds no samples'),
            ('Gravis patch', 'piano.pat', patch, 'a Gravis patch file'),
            ('MIDI inside a stored MMCMP file', 'song.mdz', packed_midi, 'a Standard MIDI file'),
            ('damaged MMCMP file', 'bad.mod', mw.mmcmp(fixture_modules()['song.mod'])[:40],
             'a damaged MMCMP-packed file'),
            ('S3M tables past the end', 'cut.s3m', bytes(s3m), 'a damaged S3M file'),
            ('bit-packed MMCMP file of garbage', 'bits.mod', bytes(bit_packed),
             "a damaged MMCMP-packed file: a packed value outside its block's table"),
            # packed, each goes through the same refusals as when plain
            ('MIDI in 8-bit packed blocks', 'song.mdz', mw.mmcmp(midi(2), 32, '8bit'), 'a Standard MIDI file'),
            ('MIDI in 16-bit packed delta blocks', 'song.mod', mw.mmcmp(midi(3), 32, '16bit', delta=True),
             'a Standard MIDI file'),
            ('Gravis patch in 8-bit packed delta blocks', 'piano.mod', mw.mmcmp(patch, 100, '8bit', delta=True),
             'a Gravis patch file'),
            ('Gravis patch in 16-bit packed blocks', 'piano.mdz', mw.mmcmp(patch, 64, '16bit', sub_blocks=2),
             'a Gravis patch file'),
            ('S3M tables past the end, 8-bit packed', 'cut.s3z', mw.mmcmp(bytes(s3m), 64, '8bit'),
             'a damaged S3M file'),
            ('S3M tables past the end, 16-bit packed', 'cut.mod', mw.mmcmp(bytes(s3m), 256, '16bit', signed16=True),
             'a damaged S3M file'),
        ]
        for what, name, data, reason in cases:
            with self.subTest(what):
                r, out = self.convert(name, data)
                self.assertEqual(r.returncode, 255, out)
                self.assertIn(reason, out)
                self.assertIn('Unsupported extension:', out)
                self.assertFalse(os.path.exists(self.path('r.txt')))

    def test_mutated_midi_files_that_crashed_the_library(self):
        crashers = sorted(glob.glob(os.path.join(HERE, 'fuzz', 'corpus', 'module_chain', 'midi-crash-*')))
        self.assertEqual(len(crashers), 27)
        for path in crashers:
            with open(path, 'rb') as f:
                data = f.read()
            # plain, and in one bit-packed block of each width
            for how, wrapped in (('plain', data), ('8-bit packed', mw.mmcmp(data, 1 << 20, '8bit')),
                                 ('16-bit packed', mw.mmcmp(data, 1 << 20, '16bit'))):
                with self.subTest(os.path.basename(path) + ', ' + how):
                    r, out = self.convert('crash.mid', wrapped)
                    # refused by its signature, or (its signature mutated) by every loader
                    self.assertIn(r.returncode, (0, 255), out)
                    if data.startswith(b'MThd'):
                        self.assertIn('a Standard MIDI file holds no samples to convert', out)

    def test_inputs_that_are_no_regular_files(self):
        fifo = self.path('song.mod')
        os.mkfifo(fifo)
        folder = self.path('tunes.mod')
        os.makedirs(folder)
        cases = [
            # (what, input, reason)
            ('FIFO', fifo, 'it is a FIFO, not a regular file'),
            ('folder named like a module', folder, 'it is a folder, not a regular file'),
        ]
        for what, path, reason in cases:
            with self.subTest(what):
                out_dir = self.path('out-' + what.split()[0])
                r, out = self.trackport(path, out_dir, self.path('r.txt'))
                self.assertEqual(r.returncode, 255)
                self.assertIn('not converted: %s: %s\n' % (path, reason), out)
                self.assertNotIn('Unsupported extension', out)
                self.assertFalse(os.path.exists(out_dir))  # no folder made for it
                self.assertFalse(os.path.exists(self.path('r.txt')))

    def test_eight_svx_refusals_say_why(self):
        body = bytes(range(200))
        cases = [
            # (what, sound, reason)
            ('17 octaves', mw.svx(body, octaves=17), '8SVX: 17 octaves, at most 16'),
            ('octaves beyond the body', mw.svx(body, octaves=3, one_shot=100),
             '8SVX: 3 octaves need 700 bytes, the BODY holds 200'),
            ('compressed', mw.svx(body, compression=2), '8SVX: compressed sound data (compression 2)'),
            ('no octaves', mw.svx(body, octaves=0), 'the module has no samples'),
        ]
        for what, data, reason in cases:
            with self.subTest(what):
                r, out = self.convert('x.8svx', data)
                self.assertEqual(r.returncode, 255, out)
                self.assertIn(reason, out)

    def test_many_chunks(self):
        # 8 bytes per empty chunk: far more chunks than the tree holds.
        count = 150000
        parts = b'VHDR' + struct.pack('>I', 20) + struct.pack('>IIIHBBI', 4, 0, 32, 8363, 1, 0, 0x10000)
        parts += b'ANNO\0\0\0\0' * count + b'BODY\0\0\0\4' + bytes(4)
        data = b'FORM' + struct.pack('>I', 4 + len(parts)) + b'8SVX' + parts
        r, out = self.convert('many.8svx', data)
        self.assertEqual(r.returncode, 255, out[-300:])
        self.assertIn('Too many chunks (more than 100000)', out)


class Names(Hostile):
    def test_two_byte_names_and_help(self):
        self.write('ab', fixture_modules()['song.mod'])
        cases = [
            # (what, argument, exit code, text in the output)
            ('a module named ab', 'ab', 0, 'in     :ab\n'),
            ('/?', '/?', 0, '* Type : trackport'),
            ('-h', '-h', 0, '* Type : trackport'),
            ('--help', '--help', 0, '* Type : trackport'),
            ('another two-byte name', 'cd', 255, 'file not found!'),
        ]
        for what, arg, code, text in cases:
            with self.subTest(what):
                r, out = self.trackport(arg, 'out', cwd=self.dir)
                self.assertEqual(r.returncode, code, out)
                self.assertIn(text, out)
        self.assertTrue(os.path.isfile(self.path('out', 'ab', 'ab(Paula).sfz')))

    def test_sample_names_kept_apart_by_the_library(self):
        cases = [
            # (what, file name, module, expected names of the regions)
            ('MOD', 'named.mod', mw.mod([S('music from reg'), S(''), S('music from reg'), S('a/b')]),
             ['music_from_reg', 'sample02', 'music_from_reg0', 'a_b']),
            # an IT sample's own name is its DOS file name; empty here
            ('IT', 'named.it', mw.it([S('written and tracked by', dosname=''), S('second', dosname='')]),
             ['written_and_tracked_by', 'second']),
            ('IT with DOS file names', 'dos.it', mw.it([S('long name', dosname='ONE.WAV')]), ['ONE.WAV']),
            ('XM names as they come', 'named.xm', mw.xm([S('eight'), S('')]), ['eight', 'sample02']),
        ]
        for what, name, data, names in cases:
            with self.subTest(what):
                r, out = self.convert(name, data)
                self.assertEqual(r.returncode, 0, out)
                folder = self.path('out', name.replace('.', '_'))
                base = name.split('.')[0]
                for which in ('Paula', 'Inter'):
                    self.assertEqual([x['sw_label'] for x in self.regions(folder, base, which)], names)
                for n in names:
                    self.assertTrue(os.path.isfile(os.path.join(folder, 'samples', n + '.wav')), n)


class Packed(Hostile):
    def test_stored_mmcmp_modules_convert_as_unpacked(self):
        xm = mw.xm([S('eight'), S('off', loop=(8, 40), loop_on=False), S('on', loop=(8, 40))])
        cases = [
            # (what, packed bytes)
            ('blocks of 256 bytes', mw.mmcmp(xm)),
            ('blocks of 100 bytes', mw.mmcmp(xm, 100)),
        ]
        r, out = self.convert('plain.xm', xm)
        self.assertEqual(r.returncode, 0, out)
        plain = self.regions(self.path('out', 'plain_xm'), 'plain')
        for what, data in cases:
            with self.subTest(what):
                r, out = self.convert('packed.xm', data)
                self.assertEqual(r.returncode, 0, out)
                regs = self.regions(self.path('out', 'packed_xm'), 'packed')
                self.assertEqual(regs, plain)
                # a switched-off loop keeps no loop points
                self.assertEqual([x['loop_mode'] for x in regs], ['no_loop', 'no_loop', 'loop_sustain'])


class PackedBits(Hostile):
    def tree(self, root):
        """Every file under root, byte for byte, the conversion date (an sfz
        file's line 11) masked."""
        files = {}
        for base, _, names in os.walk(root):
            for n in names:
                with open(os.path.join(base, n), 'rb') as f:
                    data = f.read()
                if n.endswith('.sfz'):
                    lines = data.split(b'\n')
                    self.assertTrue(lines[10].startswith(b'// Conversion  Date : '), n)
                    data = b'\n'.join(lines[:10] + [b''] + lines[11:])
                files[os.path.relpath(os.path.join(base, n), root)] = data
        return files

    def test_packed_modules_convert_to_the_same_files(self):
        packings = [
            # (what, mmcmp arguments)
            ('stored', dict()),
            ('8-bit', dict(packing='8bit')),
            ('8-bit delta, three sub-blocks', dict(packing='8bit', delta=True, sub_blocks=3)),
            ('16-bit', dict(packing='16bit')),
            ('16-bit delta', dict(packing='16bit', delta=True, block_size=1000)),
            ('16-bit signed, two sub-blocks', dict(packing='16bit', signed16=True, sub_blocks=2)),
            ('16-bit big-endian delta', dict(packing='16bit', big_endian=True, delta=True)),
        ]
        loud = S('loud', data=[(i * 37) % 256 - 128 for i in range(700)], loop=(100, 600))
        deep = S('deep', bits=16, data=[(i * 4099) % 65536 - 32768 for i in range(300)])
        modules = dict(fixture_modules())
        modules['wide.xm'] = mw.xm([loud, deep, S('short')])
        for name, module in sorted(modules.items()):
            plain = os.path.join(self.write('plain/' + name, module))
            r = self.trackport(plain, self.path('plain-out'))[0]
            self.assertEqual(r.returncode, 0)
            expected = self.tree(self.path('plain-out'))
            self.assertTrue(any(k.endswith('.wav') for k in expected), name)
            for what, options in packings:
                with self.subTest(name + ', ' + what):
                    out = self.path('packed-out', what)
                    r, text = self.trackport(self.write('packed/' + name, mw.mmcmp(module, **options)), out)
                    self.assertEqual(r.returncode, 0, text)
                    self.assertEqual(self.tree(out), expected)

    def test_broken_blocks_are_refused(self):
        xm = mw.xm([S('eight', data=[5] * 600), S('nine')])
        xm += bytes(len(xm) % 2)  # whole 16-bit words

        def one_block(packing, table=None, subs=None, size=None, cut=None, **options):
            flags, table_size, start, data = mw.mmcmp_block(xm, packing, **options)
            if table is not None:   # a shorter translation table
                data, table_size = mw.MMCMP_TABLE[:table] + data[table_size:], table
            if cut is not None:     # the data ends early
                data = data[:table_size + int((len(data) - table_size) * cut)]
            return mw.mmcmp_file([(flags, table_size, start, subs or [(0, len(xm))], data)],
                                 len(xm) if size is None else size)

        def patched(data, at, fmt, value):
            data = bytearray(data)
            struct.pack_into(fmt, data, at, value)
            return bytes(data)

        # the block table is at 24, the first block's header at 28: its packed size
        # at 32, sub-block count at 40, table size at 44, start width at 46
        stored = mw.mmcmp(xm, 1 << 20)
        # one block of 16 bytes at 24, then a block table naming it 1000 times
        block = mw.mmcmp_file([(0, 0, 0, [(0, 16)], bytes(16))], 16)[28:]
        header = b'ziRCONia' + struct.pack('<HHHIIBB', 14, 0x1310, 1000, 16, 24 + len(block), 0, 0)
        listed_often = header + block + struct.pack('<I', 24) * 1000
        # a 16 KiB file whose one bit-packed block (65536 zero bytes, a bit
        # each) is listed 2048 times: as many sub-blocks as the file holds
        # table entries, filling the 128 MiB limit over and over
        zeros = 1 << 16
        packed = mw.MMCMP_TABLE + mw.mmcmp_bits([0] * zeros, 8, 0)
        packed_block = mw.mmcmp_file([(mw.MMCMP_PACKED, len(mw.MMCMP_TABLE), 0, [(0, zeros)], packed)], zeros)[28:]
        listings = (1 << 27) // zeros
        header = b'ziRCONia' + struct.pack('<HHHIIBB', 14, 0x1310, listings, 1 << 27, 24 + len(packed_block), 0, 0)
        limit_from_one_block = header + packed_block + struct.pack('<I', 24) * listings
        self.assertLess(len(limit_from_one_block), 17 * 1024)
        half = len(xm) // 2
        cases = [
            # (what, file, reason)
            ('8-bit stream ends early', one_block('8bit', cut=0.7), 'a packed block runs past its data'),
            ('16-bit stream ends early', one_block('16bit', cut=0.7), 'a packed block runs past its data'),
            ('packed size past the end of the file', patched(one_block('8bit'), 32, '<I', 1 << 20),
             'a packed block runs past the end of the file'),
            ('8-bit width 8', patched(one_block('8bit'), 46, '<H', 8),
             'a packed block starts with an impossible bit width'),
            ('16-bit width 16', patched(one_block('16bit'), 46, '<H', 16),
             'a packed block starts with an impossible bit width'),
            ('8-bit value beyond its table', one_block('8bit', table=3), "a packed value outside its block's table"),
            ('table larger than the data', patched(one_block('8bit'), 44, '<H', 60000),
             "a packed block's table runs past its data"),
            ('8-bit sub-block past the declared size', one_block('8bit', subs=[(1, len(xm))]),
             'a sub-block lies outside the declared size'),
            ('16-bit sub-block past the declared size', one_block('16bit', subs=[(0, len(xm) + 2)]),
             'a sub-block lies outside the declared size'),
            ('more words than the bits can hold', one_block('16bit', subs=[(0, len(xm))], cut=0.0001),
             "a packed block's sub-blocks hold more than its data can fill"),
            ('stored block past the end of the file', stored[:-10], 'a stored block runs past the end of the file'),
            ('block past the end of the file', patched(stored, 24, '<I', len(stored)),
             'a block lies past the end of the file'),
            ('sub-block table past the end of the file', patched(stored, 28 + 12, '<H', 60000),
             "a block's sub-block table runs past the end of the file"),
            ('declared size beyond its blocks', one_block('8bit', size=len(xm) + 1),
             'it declares %d bytes, its blocks fill %d' % (len(xm) + 1, len(xm))),
            ('sub-blocks overlapping', mw.mmcmp_file([(0, 0, 0, [(0, len(xm)), (0, len(xm))], xm + xm)], len(xm)),
             'sub-blocks overlap: a byte of the module would be written twice'),
            # overlaps that fill the declared size exactly, so the byte count alone passes them
            ('sub-blocks of one block overlapping by a half',
             mw.mmcmp_file([(0, 0, 0, [(0, half), (half // 2, len(xm) - half)], xm)], len(xm)),
             'sub-blocks overlap: a byte of the module would be written twice'),
            ('sub-blocks of one block overlapping by one byte',
             mw.mmcmp_file([(0, 0, 0, [(0, half), (half - 1, len(xm) - half)], xm)], len(xm)),
             'sub-blocks overlap: a byte of the module would be written twice'),
            ('two blocks writing the same half', mw.mmcmp_file([(0, 0, 0, [(0, half)], xm[:half]),
                                                                (0, 0, 0, [(0, len(xm) - half)], xm[half:])],
                                                               len(xm)),
             'sub-blocks overlap: a byte of the module would be written twice'),
            ('one block listed a thousand times', listed_often, 'a block is listed twice in the block table'),
            ('one packed block listed to fill 128 MiB', limit_from_one_block,
             'a block is listed twice in the block table'),
            ('declared size beyond the limit', patched(stored, 14, '<I', (1 << 27) + 1),
             'an unpacked size of 134217729 bytes, more than 134217728'),
        ]
        for k, (what, data, reason) in enumerate(cases):
            with self.subTest(what):
                module = self.write('broken.xm', data)
                folder = self.path('out%d' % k)
                r, out = self.trackport(module, folder, self.path('r.txt'))
                self.assertEqual(r.returncode, 255, out)
                self.assertIn('not converted: %s: a damaged MMCMP-packed file: %s\n' % (module, reason), out)
                self.assertFalse(os.path.exists(folder))  # no folder made for it
                self.assertFalse(os.path.exists(self.path('r.txt')))
                # refused before the module's buffer is made
                self.assertLess(self.peak_kb(module, folder), 64 * 1024, 'kB at the peak')

    def test_declared_size_its_blocks_cannot_fill_takes_no_memory(self):
        # 72 bytes: one stored block of 16 bytes in a file declaring 128 MiB
        data = mw.mmcmp_file([(0, 0, 0, [(0, 16)], bytes(16))], 1 << 27)
        self.assertEqual(len(data), 72)
        module = self.write('big.mod', data)
        self.assertLess(self.peak_kb(module, self.path('out')), 64 * 1024, 'kB at the peak')
        r, out = self.trackport(module, self.path('out'))
        self.assertEqual(r.returncode, 255)
        self.assertIn('it declares 134217728 bytes, its blocks fill 16', out)


class BlockedOutput(Hostile):
    def module(self):
        return mw.xm([S('eight', data=[5] * 600), S('nine')])

    def test_paths_in_the_way(self):
        def samples_a_file(out):
            os.makedirs(os.path.join(out, 'b_xm'))
            open(os.path.join(out, 'b_xm', 'samples'), 'w').close()

        def raw_a_folder(out):
            os.makedirs(os.path.join(out, 'b_xm', 'samples', 'eight'))

        def result_a_folder(out):
            os.makedirs(self.path('r.txt'))

        cases = [
            # (what, preparation, message)
            ('samples is a file', samples_a_file, 'error opening output folder %s/b_xm/samples\n'),
            ('a folder at the raw sample', raw_a_folder, 'Not able to open output file %s/b_xm/samples/eight\n'),
            ('a folder at the result file', result_a_folder, 'error writing result file '),
        ]
        for what, prepare, message in cases:
            with self.subTest(what):
                out = self.path('out-%d' % cases.index((what, prepare, message)))
                prepare(out)
                module = self.write('b.xm', self.module())
                r, text = self.trackport(module, out, self.path('r.txt'))
                self.assertEqual(r.returncode, 255, text)
                self.assertIn(message.replace('%s', out) if '%s' in message else message, text)
                self.assertFalse(os.path.isfile(self.path('r.txt')))
                if os.path.isdir(self.path('r.txt')):
                    os.rmdir(self.path('r.txt'))

    def test_full_disk(self):
        def limit(size):
            return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

        module = self.write('b.xm', self.module())
        cases = [
            # (what, file size limit, message)
            ('a WAV copy cut short', 300, 'Not able to write output file '),
            ('an sfz file cut short', 1000, 'error writing '),
        ]
        for what, size, message in cases:
            with self.subTest(what):
                out = self.path('out-%d' % size)
                r, text = self.trackport(module, out, self.path('r.txt'), preexec_fn=limit(size))
                self.assertEqual(r.returncode, 255, text)
                self.assertIn(message, text)
                self.assertIn('no result file written', text)
                self.assertFalse(os.path.exists(self.path('r.txt')))

    def test_planted_links(self):
        outside = self.path('outside')
        os.makedirs(outside)
        victim = os.path.join(outside, 'victim.txt')

        def plant(out, name, target):
            path = os.path.join(out, 'b_xm', name) if name else os.path.join(out, 'b_xm')
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink(target, path)

        cases = [
            # (what, name in the module's folder, link target, message)
            ('link at a WAV copy', 'samples/eight.wav', victim, 'Not able to open output file %s/b_xm/samples/eight.wav'),
            ('link at a raw sample', 'samples/nine', victim, 'Not able to open output file %s/b_xm/samples/nine'),
            ('dangling link at the Paula sfz', 'b(Paula).sfz', os.path.join(outside, 'new.sfz'),
             'error creating %s/b_xm/b(Paula).sfz'),
            ('samples folder a link', 'samples', outside, 'error opening output folder %s/b_xm/samples'),
            ('module folder a link', '', outside, 'error opening output folder %s/b_xm\n'),
        ]
        module = self.write('b.xm', self.module())
        for k, (what, name, target, message) in enumerate(cases):
            with self.subTest(what):
                with open(victim, 'w') as f:
                    f.write('keep me')
                out = self.path('out-%d' % k)
                plant(out, name, target)
                r, text = self.trackport(module, out, self.path('r.txt'))
                self.assertEqual(r.returncode, 255, text)
                self.assertIn(message % out, text)
                self.assertIn('nothing is written through it', text)
                with open(victim) as f:
                    self.assertEqual(f.read(), 'keep me')
                self.assertEqual(os.listdir(outside), ['victim.txt'])
                self.assertTrue(os.path.islink(os.path.join(out, 'b_xm', name) if name else os.path.join(out, 'b_xm')))
                self.assertFalse(os.path.exists(self.path('r.txt')))

    def test_result_file_a_link(self):
        module = self.write('b.xm', self.module())
        target = self.path('target.txt')
        os.symlink(target, self.path('r.txt'))
        r, text = self.trackport(module, self.path('out'), self.path('r.txt'))
        self.assertEqual(r.returncode, 255, text)
        self.assertIn('error writing result file %s: it is a link' % self.path('r.txt'), text)
        self.assertFalse(os.path.exists(target))

    def test_a_second_run_replaces_its_own_files(self):
        module = self.write('b.xm', self.module())
        for _ in range(2):
            r, text = self.trackport(module, self.path('out'), self.path('r.txt'))
            self.assertEqual(r.returncode, 0, text)
        self.assertEqual(listing(self.path('out')),
                         ['b_xm', 'b_xm/b(Inter).sfz', 'b_xm/b(Paula).sfz', 'b_xm/samples', 'b_xm/samples/eight',
                          'b_xm/samples/eight.wav', 'b_xm/samples/nine', 'b_xm/samples/nine.wav'])
        mode = os.lstat(self.path('out', 'b_xm', 'samples', 'eight.wav')).st_mode
        self.assertTrue(stat.S_ISREG(mode))


class ModInfo(Hostile):
    def test_usage_and_errors(self):
        cases = [
            # (what, arguments, exit code, standard output, text on standard error)
            ('help', ['--help'], 0, 'usage: modinfo <file>\n', ''),
            ('no argument', [], 2, '', 'usage: modinfo <file>'),
            ('missing file', [self.path('none.mod')], 2, '', 'modinfo: %s: No such file' % self.path('none.mod')),
            ('folder', [self.dir], 2, '', 'it is a folder'),
        ]
        for what, args, code, out, err in cases:
            with self.subTest(what):
                r = run([tool('modinfo')] + args, timeout=30)
                self.assertEqual(r.returncode, code)
                self.assertEqual(r.stdout.decode(), out)
                self.assertIn(err, r.stderr.decode())


class HelperUsage(Hostile):
    """The tests' other helper programs: --help answers the usage on standard
    output, a wrong command line the usage on standard error and 2."""

    def test_help_and_wrong_command_lines(self):
        helpers = [('dwinfo', 'usage: dwinfo <file>'), ('ifftree', 'usage: ifftree <file>'),
                   ('wavinfo', 'usage: wavinfo <file>'), ('xmpinfo', 'usage: xmpinfo <module> [dump-folder]')]
        for name, usage in helpers:
            if not os.path.exists(tool(name)):
                continue
            cases = [
                # (what, arguments, exit code, start of standard output, text on standard error)
                ('help', ['--help'], 0, usage + '\n', ''),
                ('short help', ['-h'], 0, usage + '\n', ''),
                ('no argument', [], 2, '', usage),
                ('too many', ['a', 'b', 'c'], 2, '', usage),
            ]
            for what, args, code, out, err in cases:
                with self.subTest(name + ': ' + what):
                    r = run([tool(name)] + args, timeout=30)
                    self.assertEqual(r.returncode, code)
                    self.assertTrue(r.stdout.decode().startswith(out), r.stdout.decode())
                    if not out:
                        self.assertEqual(r.stdout.decode(), '')
                    self.assertIn(err, r.stderr.decode())
        missing = self.path('none.dw')
        r = run([tool('dwinfo'), missing], timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn('dwinfo: %s: No such file' % missing, r.stderr.decode())


if __name__ == '__main__':
    unittest.main()
