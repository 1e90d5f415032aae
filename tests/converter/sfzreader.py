"""A strict sfz reader, written from the sfz format: comments (// to the
line end, /* ... */), headers (<region> ...), '#define $NAME value' and the
expansion of $NAME, '#include "file"', and opcode=value tokens separated by
white space. Anything else is an error. Values hold no white space (the
converter's names never do)."""
import re


class SfzError(Exception):
    pass


HEADERS = {'region', 'group', 'control', 'global', 'master', 'curve', 'effect', 'midi', 'sample'}


def strip_comments(text):
    out, i, n = [], 0, len(text)
    while i < n:
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            if end < 0:
                raise SfzError('unclosed block comment')
            i = end + 2
            out.append(' ')
        elif text.startswith('//', i):
            end = text.find('\n', i)
            i = n if end < 0 else end
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def parse(text):
    """Returns dict(defines, includes, sections): sections is a list of
    (header, {opcode: value}) in file order."""
    defines, includes, sections = {}, [], []
    body = []
    for line in strip_comments(text).split('\n'):
        s = line.strip()
        if s.startswith('#define'):
            m = re.fullmatch(r'#define\s+(\$[A-Za-z0-9_]+)\s+(\S+)', s)
            if not m:
                raise SfzError('bad define: %r' % s)
            defines[m.group(1)] = m.group(2)
        elif s.startswith('#include'):
            m = re.fullmatch(r'#include\s+"([^"]+)"', s)
            if not m:
                raise SfzError('bad include: %r' % s)
            includes.append(m.group(1))
        elif s.startswith('#'):
            raise SfzError('unknown directive: %r' % s)
        else:
            body.append(line)
    text = '\n'.join(body)
    for name in sorted(defines, key=len, reverse=True):
        text = text.replace(name, defines[name])
    if '$' in text:
        raise SfzError('undefined variable in %r' % text[text.index('$') - 20:text.index('$') + 20])
    current = None
    for token in text.split():
        m = re.fullmatch(r'<([a-z]+)>', token)
        if m:
            if m.group(1) not in HEADERS:
                raise SfzError('unknown header %r' % token)
            current = (m.group(1), {})
            sections.append(current)
            continue
        m = re.fullmatch(r'([A-Za-z0-9_]+)=(\S+)', token)
        if not m:
            raise SfzError('not an opcode: %r' % token)
        if current is None:
            raise SfzError('opcode before any header: %r' % token)
        if m.group(1) in current[1]:
            raise SfzError('opcode twice in one header: %r' % token)
        current[1][m.group(1)] = m.group(2)
    return dict(defines=defines, includes=includes, sections=sections)


def regions(text):
    return [ops for header, ops in parse(text)['sections'] if header == 'region']
