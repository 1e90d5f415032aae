"""trackport's result file: it never replaces the module it converts nor a
file the same run wrote, and a result that cannot be written in full
leaves the one before it as it was."""
import os
import resource
import shutil
import subprocess
import unittest

import modwriter as mw
from convtest import TempDirTest, run, tool

S = mw.smp


class ResultPath(TempDirTest):
    def setUp(self):
        super().setUp()
        self.module_bytes = mw.xm([S('eight', data=[5] * 16), S('nine', data=[-3] * 8)])
        self.module = self.write('b.xm', self.module_bytes)
        self.out = self.path('out')

    def trackport(self, *args, **kw):
        r = run([tool('trackport')] + [str(a) for a in args], timeout=60, **kw)
        self.assertGreaterEqual(r.returncode, 0, 'killed by signal %d' % -r.returncode)
        return r, r.stdout.decode('latin-1')

    def read(self, path):
        with open(path, 'rb') as f:
            return f.read()

    def test_result_that_names_the_module_or_this_runs_files(self):
        paula = os.path.join(self.out, 'b_xm', 'b(Paula).sfz')
        wav = os.path.join(self.out, 'b_xm', 'samples', 'eight.wav')

        def hard_link():
            os.link(self.module, self.path('hard.xm'))
            return self.path('hard.xm')

        def soft_link():
            os.symlink(self.module, self.path('soft.xm'))
            return self.path('soft.xm')

        module_rows = [
            # (what, result path maker)
            ('the module itself', lambda: self.module),
            ('the module by another path', lambda: self.path('sub', '..', 'b.xm')),
            ('a hard link to the module', hard_link),
            ('a symbolic link to the module', soft_link),
        ]
        for what, result in module_rows:
            with self.subTest(what):
                self.write('b.xm', self.module_bytes)
                os.makedirs(self.path('sub'), exist_ok=True)
                path = result()
                r, text = self.trackport(self.module, self.out, path)
                self.assertEqual(r.returncode, 255, text)
                self.assertIn('not converted: %s: the result file %s is the module itself; it is left alone\n'
                              % (self.module, path), text)
                self.assertEqual(self.read(self.module), self.module_bytes)
                self.assertFalse(os.path.exists(self.out), 'nothing converted')
                if what == 'a symbolic link to the module':
                    self.assertTrue(os.path.islink(path))

        own_rows = [
            # (what, result path, the file's first bytes after the run)
            ('the Paula sfz', paula, b'//'),
            ('a WAV copy', wav, b'RIFF'),
        ]
        for what, path, start in own_rows:
            with self.subTest(what):
                self.write('b.xm', self.module_bytes)
                r, text = self.trackport(self.module, self.out, path)
                self.assertEqual(r.returncode, 255, text)
                self.assertIn('error writing result file %s: it is a file this conversion wrote; it is left alone\n'
                              % path, text)
                self.assertTrue(self.read(path).startswith(start), self.read(path)[:40])
                self.assertEqual(self.read(self.module), self.module_bytes)

    def test_no_file_of_the_run_takes_the_modules_place(self):
        # A module kept in its own output folder under the name one of its
        # samples is written to.
        rows = [
            # (what, the module's path below the output folder)
            ('the WAV copy of a sample', os.path.join('eight_wav', 'samples', 'eight.wav')),
            ('the raw copy of a sample', os.path.join('eight', 'samples', 'eight')),
        ]
        for what, below in rows:
            with self.subTest(what):
                module = os.path.join(self.out, below)
                os.makedirs(os.path.dirname(module), exist_ok=True)
                with open(module, 'wb') as f:
                    f.write(self.module_bytes)
                result = self.path('r.txt')
                r, text = self.trackport(module, self.out, result)
                self.assertEqual(r.returncode, 255, text)
                self.assertIn('%s: it is the module being converted; it is left alone\n' % module, text)
                self.assertEqual(self.read(module), self.module_bytes)
                self.assertFalse(os.path.exists(result), 'no result for a conversion that is not whole')

    def test_concurrent_conversions_into_one_folder(self):
        # Each run replaces the files of the others, so the file system hands
        # the inodes it frees to the next files made; a result file that
        # reuses one is still no file of the run that checks it.
        module = self.write('many.xm', mw.xm([S('s%d' % k, data=[k] * 32) for k in range(12)]))
        result = os.path.join(self.out, 'r.txt')
        paula = os.path.join(self.out, 'many_xm', 'many(Paula).sfz')
        os.makedirs(self.out)
        for round_ in range(10):
            runs = [subprocess.Popen([tool('trackport'), module, self.out, result], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT) for _ in range(4)]
            ended = [(p.communicate(timeout=120)[0].decode('latin-1'), p.returncode) for p in runs]
            for text, code in ended:
                said = ''.join(line for line in text.splitlines(True) if not line.startswith('instrument:'))
                self.assertEqual(code, 0, 'round %d: %s' % (round_, said))
            self.assertEqual(self.read(result), paula.encode())
        self.assertEqual([n for n in os.listdir(os.path.join(self.out, 'many_xm', 'samples')) if n.startswith('.')],
                         [], 'no temporary left')

    def test_result_is_replaced_whole_or_not_at_all(self):
        # An output path deep enough that the result text (the path of the
        # Paula sfz) outgrows a file size limit that every converted file
        # stays under: only the result's write fails.
        deep = os.path.join(self.out, *(['d' * 200] * 14))
        os.makedirs(deep)
        result = self.path('r.txt')
        paula = os.path.join(deep, 'b_xm', 'b(Paula).sfz')

        r, text = self.trackport(self.module, deep, result)
        self.assertEqual(r.returncode, 0, text)
        self.assertEqual(self.read(result), paula.encode())
        self.assertEqual(os.stat(result).st_nlink, 1)

        with open(result, 'wb') as f:
            f.write(b'the result before')
        limit = max(os.path.getsize(paula), os.path.getsize(os.path.join(deep, 'b_xm', 'b(Inter).sfz'))) + 16
        self.assertLess(limit, len(paula))

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        r, text = self.trackport(self.module, deep, result, preexec_fn=small_files)
        self.assertEqual(r.returncode, 255, text)
        self.assertIn('error writing result file %s: ' % result, text)
        self.assertEqual(self.read(result), b'the result before')
        self.assertEqual(sorted(os.listdir(self.dir)), ['b.xm', 'out', 'r.txt'], 'no temporary left')

        # A run that writes it in full replaces it.
        r, text = self.trackport(self.module, deep, result)
        self.assertEqual(r.returncode, 0, text)
        self.assertEqual(self.read(result), paula.encode())


    @unittest.skipUnless(os.geteuid() == 0, 'needs root to make files of another user')
    def test_result_of_another_user(self):
        # Folders anyone may enter and write; the module readable by all.
        os.chmod(self.dir, 0o777)
        os.chmod(self.module, 0o644)
        user, group = 65534, 65534
        result = self.path('r.txt')
        rows = [
            # (what, the result's owner, run as the user, exit, what it holds after, its owner after)
            ("root rewrites the user's private result", (user, group), False, 0, None, (user, group)),
            ("the user may not give root's result back to root", (0, 0), True, 255, b'root', (0, 0)),
        ]
        for what, owner, as_user, code, after, owner_after in rows:
            with self.subTest(what):
                shutil.rmtree(self.out, ignore_errors=True)
                with open(result, 'wb') as f:
                    f.write(b'root' if owner == (0, 0) else b'user')
                os.chown(result, *owner)
                os.chmod(result, 0o600 if owner != (0, 0) else 0o644)

                def drop():
                    os.setgroups([])
                    os.setresgid(group, group, group)
                    os.setresuid(user, user, user)

                r, text = self.trackport(self.module, self.out, result, preexec_fn=drop if as_user else None)
                self.assertEqual(r.returncode, code, text)
                st = os.stat(result)
                self.assertEqual((st.st_uid, st.st_gid), owner_after)
                if after is None:
                    self.assertTrue(self.read(result).endswith(b'(Paula).sfz'))
                    self.assertEqual(st.st_mode & 0o777, 0o600)
                else:
                    self.assertEqual(self.read(result), after)
                    self.assertIn('error writing result file %s: it belongs to user root (0) and group root (0); '
                                  'it is left as it is' % result, text)


if __name__ == '__main__':
    unittest.main()
