"""Writer of DW Amiga replayer images for the converter's tests.

A DW module is replayer code followed by its tables; the loader finds the
tables through the instruction words that address them. Each image below
lays out those words, a song table, an info table and sample headers with
their data, and states what a loader must find: accepted or not, variant,
voice and song counts, and each sample (length, rate, loop pointer, volume,
fine tune, data bytes).

Every image is padded to at least 100 bytes."""
import struct

PAL = 3579545


class Image:
    def __init__(self):
        self.b = bytearray()
        self.labels = {}
        self.fixups = []

    def here(self):
        return len(self.b)

    def w(self, *values):
        for v in values:
            self.b += struct.pack('>H', v & 0xFFFF)

    def l(self, v):
        self.b += struct.pack('>I', v & 0xFFFFFFFF)

    def raw(self, data):
        self.b += bytes(data)

    def mark(self, name):
        self.labels[name] = self.here()

    def disp(self, name, base, long=False):
        """A word (or long) = label - base, filled in by done()."""
        self.fixups.append((self.here(), name, base, long))
        if long:
            self.l(0)
        else:
            self.w(0)

    def done(self, minimum=100):
        for at, name, base, long in self.fixups:
            value = self.labels[name] - base
            if long:
                struct.pack_into('>I', self.b, at, value & 0xFFFFFFFF)
            else:
                struct.pack_into('>H', self.b, at, value & 0xFFFF)
        while len(self.b) < minimum:
            self.b += b'\0'
        return bytes(self.b)


def sample_data(i, n):
    return bytes(((k * (i + 3)) % 251) for k in range(n))


def build(samples=None, variant_start=False, single_6100=False, word_songs=None, entry_size=None,
          voices=2, master=None, info_size=16, info_long=False, songs=1, wave=None, rate_step=None,
          stage4=None, count_override=None, trap_0c6b=False, info_size_missing=False):
    """Lays out one image; answers (bytes, expected)."""
    if samples is None:
        samples = [dict(length=200, period=428, loopptr=0x100, volume=64, finetune=0),
                   dict(length=150, period=0, loopptr=-1, volume=32, finetune=0)]
    img = Image()
    variant = 0
    start = 0
    if variant_start:
        img.w(0x48E7, 0x0000, 0x6100)
        img.disp('code', 6)  # cursor starts at 6 + word at 6
        img.w(0, 0)
        img.mark('code')
        variant = 30
    # trackBase = position after the 0x47FA word + signed word there: 0 here,
    # so track offsets are positions.
    at = img.here()
    img.w(0x47FA, (-(at + 2)) & 0xFFFF)
    count = len(samples) - 1 if count_override is None else count_override

    def stage3_block():
        # the sample headers and info table through a 0x4BFA match
        p = img.here()
        img.w(0x41FA)
        img.disp('headers', p + 2)
        img.w(0x4BFA)
        img.disp('itab', p + 6)
        img.w(count & 0xFF)

    def sizes_block():
        img.w(0x84C3, 0, 0, 0xDBFC if info_long else 0xDAFC)
        if info_size_missing:
            img.b[-2:] = b'\0\0'
        elif info_long:
            img.l(info_size)
        else:
            img.w(info_size)

    def wave_block():
        if wave is not None:
            r = img.here()
            img.w(0x207A)
            img.disp(wave['target'], r + 2)
            img.w(0x323C, wave['center_word'], 0)
            img.raw(bytes([wave['range_a'] & 0xFF]) + bytes(12) + bytes([wave['range_b'] & 0xFF]) + bytes(2))
        if rate_step is not None:
            op, n, target = rate_step
            img.w(op, n)
            img.disp(target, 0)

    byte_songs = word_songs is None
    if single_6100:
        # 0x6100 without a second one: info is the word after its
        # displacement, which must be 0x4A2B.
        img.w(0x6100, 0x0000, 0x4A2B)
        stage3_block()
        p = img.here()
        img.w(0x41FA)
        img.disp('songs', p + 2)
        img.w(0x1230, 0)
        img.w(0xBE7C, voices, 0, 0)
        sizes_block()
        wave_block()
        img.w(0x4E75)
    else:
        img.w(0x6100, 0, 0x6100)
        img.disp('info', img.here())
        if byte_songs:
            p = img.here()
            img.w(0x41FA)
            img.disp('songs', p + 2)
            img.w(0x1230, 0)
        else:
            p = img.here()
            img.w(0xC0FC, entry_size)
            img.w(0x41FA)
            img.disp('songs', p + 6)
            img.w(0x0000)
            if entry_size != 18:
                variant = 10 if not variant_start else variant
        if master is None:
            img.w(0xBE7C, voices, 0, 0)
        else:
            img.w(0xBE7C, voices, 0, 0x377C, master)
        img.w(0x4E75)
        if stage4:
            stage4(img)
        img.mark('info')
        img.w(0x4A2B)
        stage3_block()
        sizes_block()
        wave_block()
        img.w(0x4E75)
    # song table
    img.w(0, 0)
    img.mark('songs')
    track_long = entry_size == 18
    entry = 2 + voices * (4 if track_long else 2)
    gap = (entry_size or 10) - 2 if songs > 1 else 0
    for s in range(songs):
        if byte_songs:
            img.raw(bytes([5, s + 1]))
        else:
            img.w(word_songs[s] if s < len(word_songs) else 5)
        for v in range(voices):
            if track_long:
                img.disp('tracks', 0, long=True)
            else:
                img.disp('tracks', 0)
    if songs > 1:
        img.raw(bytes(gap))
    img.mark('tracks')
    img.raw(bytes([0x81, 0x80, 0x82, 0x80]))
    # info table
    img.mark('itab')
    size = info_size if not info_size_missing else 0
    rows = max(count + 1, 1)
    for i in range(rows):
        img.mark('itab%d' % i)
        entry_bytes = bytearray(max(size, 16))
        if i < len(samples):
            s = samples[i]
            struct.pack_into('>i', entry_bytes, 4, s['loopptr'])
            if variant == 10:
                struct.pack_into('>Hb', entry_bytes, 12, s['volume'], s['finetune'])
            else:
                struct.pack_into('>H', entry_bytes, 14, s['volume'])
        img.raw(entry_bytes[:size] if size else entry_bytes)
    img.w(0, 0, 0, 0, 0, 0, 0, 0)
    img.mark('headers')
    data_pos = []
    for i, s in enumerate(samples):
        img.l(s['length'])
        img.w(s['period'])
        data_pos.append(img.here())
        img.raw(sample_data(i, s['length']))
    data = img.done()
    expected = dict(accepted=True, variant=variant, voices=voices, songs=songs, samples=[])
    eff_variant = variant
    if info_size == 12 and eff_variant < 30 and not info_size_missing:
        eff_variant = 20
    expected['variant'] = eff_variant
    for i, s in enumerate(samples):
        vol = s['volume'] if eff_variant in (0, 10) else 0
        fine = s['finetune'] if eff_variant == 10 else 0
        if info_size_missing:
            vol = samples[0]['volume'] if eff_variant in (0, 10) else 0
        expected['samples'].append(dict(length=s['length'], rate=PAL // s['period'] if s['period'] else -1,
                                        loopptr=s['loopptr'] if not info_size_missing else samples[0]['loopptr'],
                                        volume=vol, finetune=fine, data=sample_data(i, s['length']),
                                        datapos=data_pos[i]))
    expected['labels'] = dict(img.labels)
    return data, expected


def stage4_0c68(img):
    """0x0C68 with 0x0C11 22 bytes on: variant 40."""
    img.w(0x0C68, *([0] * 11))
    img.w(0x0C11)


def stage4_jump(kind):
    """A 0x4ED2 jump and its table t, set up for variant `kind` (41, 21,
    11, 31 or 32)."""
    def block(img):
        q = img.here()
        img.disp('T', q)          # t = (c - 10) + this word = q + word
        img.w(0, 0, 0)
        img.w(0x4ED2)             # c = q + 10
        img.w(0)                  # c
        img.mark('A')
        img.w({21: 0x50E8, 11: 0x1759}.get(kind, 0))
        img.mark('B')
        img.w(0, 0)               # B + 2 is not 0x4880
        img.mark('X')
        img.w(0x4A14 if kind == 41 else 0)
        img.mark('T')
        table = [0] * 14
        img.w(table[0])
        img.disp('X', 10) if kind == 41 else img.w(0)   # t+2
        img.w(0, 0, 0, 0, 0, 0)                          # t+4 .. t+14
        img.disp('A', 0) if kind in (21, 11) else img.w(0xFFFF)  # t+16
        img.w(0)
        img.disp('B', 0) if kind == 31 else img.w(0xFFFF)       # t+20
        img.w(0, 0)
        img.disp('A', 0) if kind == 32 else img.w(0)             # t+26
    return block


def stage4_wave(img):
    """0x0C6B after 0x546B: the wave table's high end, step 2."""
    img.w(0x546B, 0, 0x0C6B, 0x0010)


def stage4_trap(img):
    """0x0C6B after a word that is none of the four."""
    img.w(0x1234, 0, 0x0C6B, 0)


def stage4_flag(img):
    """0x47FA / 0x4A2B / 0x103A / 0xC0FC 3 / 0x4A2B: song delays times 3 and
    the flag value read through the track base (0 here): -16."""
    img.w(0x47FA, 0, 0x4A2B, 0, 0, 0x103A, 0, 0, 0xC0FC, 3, 0, 0, 0, 0x4A2B)
    img.disp('F', 0)
    img.mark('F')
    img.w(0xF0F0)
