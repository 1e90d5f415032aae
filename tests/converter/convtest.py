"""Shared helpers of the converter's Python tests: paths of the built
helpers, running them, and the fixture modules."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import modwriter as mw

BIN = os.environ.get('KELT_BIN_DIR', os.path.join(os.path.dirname(__file__), '../../build/bin'))


def tool(name):
    return os.path.join(BIN, name)


class SanitizerReport(AssertionError):
    pass


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, **kw)
    # Under the sanitizers a report must fail the test, whatever the exit code.
    if b'Sanitizer' in r.stderr or b'runtime error:' in r.stderr:
        raise SanitizerReport(r.stderr.decode('latin-1'))
    return r


def have(program):
    return shutil.which(program) is not None


def modinfo(path):
    """The loader chain's view: (stdout text, {'type', 'samples', 'first', 'song'}, [slot dicts])."""
    r = run([tool('modinfo'), path])
    out = r.stdout.decode('latin-1')
    if r.returncode != 0:
        return out, None, []
    head = re.search(r'type 0x([0-9a-f]+) samples (\d+) first (\d+) song "(.*)"', out)
    info = dict(type=int(head.group(1), 16), samples=int(head.group(2)), first=int(head.group(3)),
                song=head.group(4))
    slots = []
    for m in re.finditer(r'slot (\d+) length (\d+) loop (\d+) (\d+) flags 0x([0-9a-f]+) rate (\d+) '
                         r'finetune (-?\d+) unsigned (\d) name "(.*)"', out):
        slots.append(dict(slot=int(m.group(1)), length=int(m.group(2)), loop=(int(m.group(3)), int(m.group(4))),
                          flags=int(m.group(5), 16), rate=int(m.group(6)), finetune=int(m.group(7)),
                          unsigned=int(m.group(8)), name=m.group(9)))
    return out, info, slots


def xmpinfo(path, dump=None):
    """libxmp's view: list of sample dicts, or None when it refuses."""
    args = [tool('xmpinfo'), path] + ([dump] if dump else [])
    r = run(args)
    if r.returncode != 0:
        return None
    out = []
    for m in re.finditer(r'sample (\d+) len (\d+) lps (\d+) lpe (\d+) loop (\d) 16bit (\d)', r.stdout.decode()):
        out.append(dict(index=int(m.group(1)), len=int(m.group(2)), lps=int(m.group(3)), lpe=int(m.group(4)),
                        loop=m.group(5) == '1', wide=m.group(6) == '1'))
    return out


def fixture_modules():
    """name -> module bytes: one of each tracker format the chain must read."""
    S = mw.smp
    ramp16 = [((i * 397) % 60000) - 30000 for i in range(300)]
    return {
        'song.mod': mw.mod([S('bass', finetune=-8), S('lead', data=[20, -20] * 150, loop=(100, 300)),
                            None, S('', data=[1, 2, 3, 4] * 8)] + [S('s%d' % i) for i in range(27)]),
        'song.s3m': mw.s3m([S('bass', dosname='a/b:..\n\tZ'), S('st', stereo=True, data=[(5, -5)] * 60),
                            S('lp', loop=(10, 60), rate=16726), S('wide', bits=16, data=ramp16, loop=(20, 280))]),
        'song.xm': mw.xm([S('eight'), S('sixteen', bits=16, data=ramp16, loop=(4, 250)),
                          S('off', loop=(8, 40), loop_on=False), S('tune', finetune=-16)]),
        'song.it': mw.it([S('long it sample name', dosname='ONE.WAV'),
                          S('wide', bits=16, data=ramp16, loop=(10, 290), dosname='WIDE.RAW'),
                          S('off', loop=(8, 40), loop_on=False)]),
    }


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='trackport-test-')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def write(self, name, data):
        p = self.path(name)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, 'wb') as f:
            f.write(data)
        return p
