"""Small writers of tracker modules and IFF sounds for the converter's tests.

A sample is a dict:
  name      sample name (bytes or str)
  dosname   12-byte file name (S3M, IT)
  data      list of signed frame values (8-bit: -128..127, 16-bit: -32768..32767);
            for a stereo sample, a list of (left, right) pairs
  bits      8 or 16
  loop      (start, end) in frames, or None
  loop_on   False keeps the points but switches the loop off (XM, IT)
  rate      c2spd / C5 speed
  finetune  MOD: -8..7, XM: -128..127
Each writer returns the module's bytes; every module holds one empty pattern.
"""
import struct


def _b(text, size):
    if isinstance(text, str):
        text = text.encode('latin-1')
    return text[:size].ljust(size, b'\0')


def smp(name='', data=None, bits=8, loop=None, loop_on=True, rate=8363, finetune=0,
        dosname=None, stereo=False):
    if data is None:
        data = [((i * 7) % 200) - 100 for i in range(64)]
    return dict(name=name, data=data, bits=bits, loop=loop, loop_on=loop_on, rate=rate,
                finetune=finetune, dosname=dosname if dosname is not None else name,
                stereo=stereo)


def _pcm(s, unsigned=False):
    if s['stereo']:
        left = [f[0] for f in s['data']]
        right = [f[1] for f in s['data']]
        frames = left + right
    else:
        frames = s['data']
    if s['bits'] == 16:
        if unsigned:
            return b''.join(struct.pack('<H', (v + 32768) & 0xFFFF) for v in frames)
        return b''.join(struct.pack('<h', v) for v in frames)
    if unsigned:
        return bytes((v + 128) & 0xFF for v in frames)
    return bytes(v & 0xFF for v in frames)


def mod(samples, title='mod song'):
    """ProTracker M.K. module with 31 sample headers (missing ones empty)."""
    assert len(samples) <= 31
    out = bytearray(_b(title, 20))
    for i in range(31):
        s = samples[i] if i < len(samples) else None
        if s is None:
            out += _b(b'', 22) + struct.pack('>HBBHH', 0, 0, 0, 0, 1)
            continue
        n = len(s['data'])
        assert n % 2 == 0
        if s['loop']:
            ls, le = s['loop']
            lw, ll = ls // 2, (le - ls) // 2
        else:
            lw, ll = 0, 1
        out += _b(s['name'], 22) + struct.pack('>HBBHH', n // 2, s['finetune'] & 0x0F, 64, lw, ll)
    out += bytes([1, 127]) + bytes(128)
    out += b'M.K.'
    out += bytes(64 * 4 * 4)
    for s in samples:
        if s is not None:
            out += bytes(v & 0xFF for v in s['data'])
    return bytes(out)


def s3m(samples, title='s3m song'):
    """Scream Tracker 3 module, unsigned sample data, 4 channels."""
    n = len(samples)
    orders = bytes([0, 255])
    head = bytearray(_b(title, 28))
    head += bytes([0x1A, 16, 0, 0])
    head += struct.pack('<HHHHHH', len(orders), n, 1, 0, 0x1320, 2)
    head += b'SCRM'
    head += bytes([64, 6, 125, 0xB0, 0, 0]) + bytes(8) + struct.pack('<H', 0)
    head += bytes([0, 8, 1, 9] + [255] * 28)
    assert len(head) == 96
    head += orders
    para_pos = len(head)
    head += bytes(2 * n + 2)
    def align(buf):
        while len(buf) % 16:
            buf.append(0)
    out = head
    align(out)
    ins_pos = []
    for s in samples:
        ins_pos.append(len(out))
        out += bytes(80)
        align(out)
    pat_pos = len(out)
    pattern = bytes(64)
    out += struct.pack('<H', len(pattern) + 2) + pattern
    align(out)
    data_pos = []
    for s in samples:
        data_pos.append(len(out))
        out += _pcm(s, unsigned=True)
        align(out)
    for i, s in enumerate(samples):
        frames = len(s['data'])
        loop = s['loop'] or (0, 0)
        flags = (1 if s['loop'] else 0) | (2 if s['stereo'] else 0) | (4 if s['bits'] == 16 else 0)
        seg = data_pos[i] >> 4
        hdr = bytes([1]) + _b(s['dosname'], 12) + bytes([seg >> 16]) + struct.pack('<H', seg & 0xFFFF)
        hdr += struct.pack('<III', frames, loop[0], loop[1])
        hdr += bytes([64, 0, 0, flags]) + struct.pack('<I', s['rate']) + bytes(12)
        hdr += _b(s['name'], 28) + b'SCRS'
        assert len(hdr) == 80
        out[ins_pos[i]:ins_pos[i] + 80] = hdr
        struct.pack_into('<H', out, para_pos + 2 * i, ins_pos[i] >> 4)
    struct.pack_into('<H', out, para_pos + 2 * n, pat_pos >> 4)
    return bytes(out)


def xm(samples, title='xm song'):
    """FastTracker 2 module: one instrument per sample."""
    out = bytearray(b'Extended Module: ' + _b(title, 20) + b'\x1a' + _b('modwriter', 20))
    out += struct.pack('<H', 0x0104)
    out += struct.pack('<IHHHHHHHH', 276, 1, 0, 4, 1, len(samples), 1, 6, 125) + bytes(256)
    out += struct.pack('<IBHH', 9, 0, 64, 0)
    for s in samples:
        out += struct.pack('<I', 263) + _b(s['name'], 22) + bytes([0]) + struct.pack('<H', 1)
        out += struct.pack('<I', 40) + bytes(96) + bytes(48) + bytes(48) + bytes(14)
        out += struct.pack('<H', 0) + bytes(22)
        width = 2 if s['bits'] == 16 else 1
        frames = len(s['data'])
        loop = s['loop'] or (0, 0)
        kind = (1 if (s['loop'] and s['loop_on']) else 0) | (0x10 if width == 2 else 0)
        out += struct.pack('<III', frames * width, loop[0] * width, (loop[1] - loop[0]) * width)
        out += struct.pack('<BbBBbB', 64, s['finetune'], kind, 128, 0, 0) + _b(s['name'], 22)
        prev = 0
        for v in s['data']:
            d = v - prev
            prev = v
            out += struct.pack('<h', ((d + 32768) & 0xFFFF) - 32768) if width == 2 else bytes([d & 0xFF])
    return bytes(out)


def it(samples, title='it song'):
    """Impulse Tracker module in sample mode."""
    orders = bytes([0, 255])
    n = len(samples)
    head = bytearray(b'IMPM' + _b(title, 26))
    head += struct.pack('<HHHHHHHHH', 0, len(orders), 0, n, 1, 0x0214, 0x0214, 1, 0)
    head += bytes([128, 48, 6, 125, 128, 0]) + struct.pack('<HII', 0, 0, 0)
    head += bytes([32] * 4 + [160] * 60) + bytes([64] * 4 + [0] * 60)
    assert len(head) == 0xC0
    head += orders
    smp_ptr = len(head)
    head += bytes(4 * n)
    pat_ptr = len(head)
    head += bytes(4)
    out = head
    hdr_pos = []
    for s in samples:
        hdr_pos.append(len(out))
        out += bytes(80)
    pat = len(out)
    out += struct.pack('<HH', 64, 64) + bytes(4) + bytes(64)
    struct.pack_into('<I', out, pat_ptr, pat)
    for i, s in enumerate(samples):
        data_pos = len(out)
        out += _pcm(s)
        loop = s['loop'] or (0, 0)
        flags = 1 | (2 if s['bits'] == 16 else 0) | (16 if (s['loop'] and s['loop_on']) else 0)
        hdr = b'IMPS' + _b(s['dosname'], 12) + bytes([0, 64, flags, 64]) + _b(s['name'], 26)
        hdr += bytes([1, 32]) + struct.pack('<IIIIIII', len(s['data']), loop[0], loop[1], s['rate'],
                                            0, 0, data_pos) + bytes(4)
        assert len(hdr) == 80
        out[hdr_pos[i]:hdr_pos[i] + 80] = hdr
        struct.pack_into('<I', out, smp_ptr + 4 * i, hdr_pos[i])
    return bytes(out)


def chunk(cid, payload):
    pad = b'\0' if len(payload) % 2 else b''
    return cid + struct.pack('>I', len(payload)) + payload + pad


def svx(body, octaves=1, one_shot=None, repeat=0, rate=8363, compression=0, name=None,
        form_type=b'8SVX', vhdr=True, vhdr_size=20, extra=b''):
    """IFF 8SVX (or 8SSP) sound."""
    if one_shot is None:
        one_shot = len(body) if body is not None else 0
    parts = b''
    if vhdr:
        v = struct.pack('>IIIHBBI', one_shot, repeat, 32, rate, octaves, compression, 0x10000)
        parts += chunk(b'VHDR', v[:vhdr_size])
    if name is not None:
        parts += chunk(b'NAME', name)
    parts += extra
    if body is not None:
        parts += chunk(b'BODY', bytes(body))
    return b'FORM' + struct.pack('>I', 4 + len(parts)) + form_type + parts


# MMCMP bit packing. Per width (bit width + 1 bits a value takes): the
# first code that switches to another width, and how many more bits the
# switch takes; the switch to the same width escapes the values from
# _ESCAPE on (and the end mark).
_SWITCH = {8: [0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF8],
           16: [0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF0,
                0x1F0, 0x3F0, 0x7F0, 0xFF0, 0x1FF0, 0x3FF0, 0x7FF0, 0xFFF0]}
_SWITCH_BITS = {8: [3, 3, 3, 3, 2, 1, 0, 0], 16: [4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0]}
_ESCAPE = {8: 0xF8, 16: 0xFFF0}
_ESCAPE_BITS = {8: 3, 16: 4}
# The 8-bit translation table: small steps up and down first.
MMCMP_TABLE = bytes([0] + [v for k in range(1, 128) for v in (k, 256 - k)] + [128])

MMCMP_PACKED, MMCMP_DELTA, MMCMP_16BIT, MMCMP_SIGNED16, MMCMP_BIG_ENDIAN = 0x0001, 0x0002, 0x0004, 0x0200, 0x0400


class _Bits:
    """A bit stream written from the low bit of each byte up."""
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, count):
        self.value |= value << self.count
        self.count += count

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, 'little')


def mmcmp_bits(values, size, width, end_mark=False):
    """Packs `values` (0 .. 2**size - 1) as a block of `size` (8 or 16)
    bits starting at bit width `width` (0-based): each value at the
    narrowest width that holds it, widening at once and narrowing only when
    two widths narrower would do, so values are also written wider than
    they need. Answers the stream's bytes."""
    switch, extra, escape = _SWITCH[size], _SWITCH_BITS[size], _ESCAPE[size]
    out = _Bits()

    def to_width(n):
        out.put(switch[width] + (n >> extra[width]), width + 1)
        out.put(n & ((1 << extra[width]) - 1), extra[width])

    for v in values:
        if v >= escape:
            to_width(width)
            top = v - escape
            out.put(top, _ESCAPE_BITS[size])
            if top == (1 << _ESCAPE_BITS[size]) - 1:
                out.put(0, 1)
            continue
        need = next(n for n in range(len(switch)) if v < switch[n])
        if need > width or need < width - 1:
            to_width(need)
            width = need
        out.put(v, width + 1)
    if end_mark:
        to_width(width)
        out.put((1 << _ESCAPE_BITS[size]) - 1, _ESCAPE_BITS[size])
        out.put(1, 1)
    return out.bytes()


def _zigzag(signed):
    return 2 * signed if signed >= 0 else -2 * signed - 1


def _signed16(word):
    word &= 0xFFFF
    return word - 0x10000 if word & 0x8000 else word


def mmcmp_block(piece, packing, delta=False, signed16=False, big_endian=False, width=None):
    """(flags, table size, start width, data) of one block holding `piece`
    packed as 'stored', '8bit' or '16bit' (the piece's length even; its
    words big-endian with big_endian)."""
    if packing == 'stored':
        return 0, 0, 0, piece
    if packing == '8bit':
        inverse = {b: i for i, b in enumerate(MMCMP_TABLE)}
        values, previous = [], 0
        for b in piece:
            values.append(inverse[(b - previous) & 0xFF] if delta else inverse[b])
            previous = b
        width = 3 if width is None else width
        flags = MMCMP_PACKED | (MMCMP_DELTA if delta else 0)
        return flags, len(MMCMP_TABLE), width, MMCMP_TABLE + mmcmp_bits(values, 8, width)
    words = struct.unpack('%s%dH' % ('>' if big_endian else '<', len(piece) // 2), piece)
    values, previous = [], 0
    for w in words:
        if delta:
            values.append(_zigzag(_signed16(w - previous)))
        else:
            values.append(_zigzag(_signed16(w if signed16 else w ^ 0x8000)))
        previous = w
    width = 7 if width is None else width
    flags = (MMCMP_PACKED | MMCMP_16BIT | (MMCMP_DELTA if delta else 0) | (MMCMP_SIGNED16 if signed16 else 0) |
             (MMCMP_BIG_ENDIAN if big_endian else 0))
    return flags, 0, width, mmcmp_bits(values, 16, width)


def mmcmp_file(blocks, size, table_at=24):
    """An MMCMP file of `size` unpacked bytes from raw blocks: each a tuple
    (flags, table size, start width, [(position, size) per sub-block], data)."""
    at = table_at + 4 * len(blocks)
    body, offsets = b'', []
    for flags, table, width, subs, data in blocks:
        head = struct.pack('<IIIHHHH', sum(n for _, n in subs), len(data), 0, len(subs), flags, table, width)
        head += b''.join(struct.pack('<II', p, n) for p, n in subs)
        offsets.append(at + len(body))
        body += head + data
    header = b'ziRCONia' + struct.pack('<H', 14) + struct.pack('<HHIIBB', 0x1310, len(blocks), size, table_at, 0, 0)
    header = header.ljust(table_at, b'\0')
    return header + b''.join(struct.pack('<I', o) for o in offsets) + body


def mmcmp(data, block_size=256, packing='stored', delta=False, signed16=False, big_endian=False, sub_blocks=1):
    """An MMCMP ("ziRCONia") file holding `data` in blocks of at most
    block_size bytes, each split into `sub_blocks` sub-blocks, packed as
    'stored', '8bit' or '16bit' (with delta; 16-bit values stored signed,
    or written big-endian). 16-bit blocks hold an even number of bytes; an odd last byte
    goes into a stored block of its own."""
    if packing == '16bit':
        assert block_size % 2 == 0
    tail = data[len(data) - 1:] if packing == '16bit' and len(data) % 2 else b''
    body = data[:len(data) - len(tail)]
    blocks = []
    for start in range(0, len(body), block_size):
        piece = body[start:start + block_size]
        step = -(-len(piece) // sub_blocks)
        if packing == '16bit':
            step += step % 2
        subs = [(start + k, len(piece[k:k + step])) for k in range(0, len(piece), step)]
        flags, table, width, packed = mmcmp_block(piece, packing, delta, signed16, big_endian)
        blocks.append((flags, table, width, subs, packed))
    if tail:
        blocks.append((0, 0, 0, [(len(body), 1)], tail))
    return mmcmp_file(blocks, len(data))
