#!/usr/bin/env python3
"""The README's and docs/'s claims about the repository, checked against it: every relative link
leads to a file (and a heading, where it names one), every path named in backticks exists, every
build/ file named was built, and the README's render commands run as printed.
   tests/docs/links.py SOURCE_DIR BUILD_DIR"""
import os, re, subprocess, sys, tempfile

source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
pages = ['README.md'] + sorted('docs/' + f for f in os.listdir(os.path.join(source, 'docs')) if f.endswith('.md'))
problems = []


def slug(heading):
    text = heading.strip().lower().replace('`', '')
    return re.sub(r'[^a-z0-9 _-]', '', text).replace(' ', '-')


def anchors(page):
    with open(os.path.join(source, page), encoding='utf-8') as f:
        return {slug(line.lstrip('#')) for line in f if re.match(r'#{1,6} ', line)}


def text_outside_code(text):
    return re.sub(r'```.*?```', '', text, flags=re.S)


for page in pages:
    with open(os.path.join(source, page), encoding='utf-8') as f:
        text = f.read()
    here = os.path.dirname(page)
    for target in re.findall(r'\]\(([^)\s]+)\)', text):
        if re.match(r'[a-z]+:', target):
            continue
        path, _, anchor = target.partition('#')
        linked = os.path.normpath(os.path.join(here, path)) if path else page
        if not os.path.isfile(os.path.join(source, linked)):
            problems.append(f'{page}: the link {target} leads to no file')
        elif anchor and linked.endswith('.md') and anchor not in anchors(linked):
            problems.append(f'{page}: the link {target} names no heading of {linked}')
    for named in re.findall(r'`([^`\s]+)`', text):
        named = named.rstrip('.,;:')
        if re.search(r'[*{}<>$]|NAME|ROOM|VERSION|\bN\b|=', named):
            continue  # a pattern or a placeholder, not a path
        top = named.split('/')[0]
        if top in ('src', 'tests', 'bench', 'scripts', 'examples', 'man', 'packaging', 'docs', 'tools') and '/' in named:
            if not os.path.exists(os.path.join(source, named)) and not os.path.exists(os.path.join(source, here, named)):
                problems.append(f'{page}: {named} is not in the repository')
        elif top == 'build' and '/' in named:
            if not os.path.exists(os.path.join(build, named.split('/', 1)[1])):
                problems.append(f'{page}: {named} is not built')

# The README's render commands, as printed, from a folder of their own.
with open(os.path.join(source, 'README.md'), encoding='utf-8') as f:
    readme = f.read()
commands = [line.split('  #')[0].strip() for block in re.findall(r'```sh\n(.*?)```', readme, re.S)
            for line in block.splitlines() if line.startswith('build/tambix-render ')]
if not commands:
    problems.append('README.md: no render command found')
with tempfile.TemporaryDirectory() as scratch:
    for command in commands:
        args = command.split()
        args[0] = os.path.join(build, 'tambix-render')
        args = [os.path.join(source, a) if a.startswith('examples/') else a for a in args]
        run = subprocess.run(args, cwd=scratch, capture_output=True, text=True)
        if run.returncode != 0:
            problems.append(f'README.md: "{command}" fails: {run.stderr.strip()}')

# The house's table in docs/development.md: every room of src/ has a row, and each row names exactly
# the rooms its sources include (a room by its folder under src/, the platform's without platform/).
def sources_of(room):
    if room == 'src/main.cpp':
        return [os.path.join(source, room)]
    folder = os.path.join(source, room)
    return [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(('.h', '.cpp', '.h.in'))]


def included_rooms(room):
    found = set()
    for path in sources_of(room):
        with open(path, encoding='utf-8') as f:
            found.update(os.path.dirname(i) for i in re.findall(r'^#include "([^"]+)"', f.read(), re.M))
    rooms = {r if r.startswith('tools/') else 'src/' + r for r in found if r}
    return rooms - {room}


def room_named(word):
    word = word.strip().strip('`')
    if word.startswith('tests/'):
        return word.replace('tests/', 'src/', 1)  # tests/support is included as "support/..."
    platform = os.path.join('src/platform', word)
    return platform if os.path.isdir(os.path.join(source, platform)) else 'src/' + word


with open(os.path.join(source, 'docs/development.md'), encoding='utf-8') as f:
    development = f.read()
every_output = {'src/platform/outputs/' + o for o in ('alsa', 'jack', 'pipewire', 'pulse', 'speaker')}
rows = {}
for first, named in re.findall(r'^\| (`(?:src|tools)/[^|\n]*)\|[^|\n]*\|([^|\n]*)\|', development, re.M):
    names = re.findall(r'`([^`]+)`', first)
    for name in names:
        room = name if '/' in name else names[0].rsplit('/', 1)[0] + '/' + name
        said = set()
        for word in named.split(','):
            if word.strip() == 'every output':
                said |= every_output
            elif word.strip() != 'nothing':
                said.add(room_named(word))
        rows[room] = said
for folder, _, files in os.walk(os.path.join(source, 'src')):
    room = os.path.relpath(folder, source)
    if room != 'src' and any(f.endswith(('.cpp', '.h')) for f in files) and room not in rows:
        problems.append(f'docs/development.md: the house table has no row for {room}')
for room, said in rows.items():
    real = included_rooms(room)
    if real != said:
        problems.append(f'docs/development.md: {room} includes {sorted(real)}, the table says {sorted(said)}')

for problem in problems:
    print(problem, file=sys.stderr)
if not problems:
    print(f'ok: {len(pages)} pages, {len(commands)} render commands')
sys.exit(1 if problems else 0)
