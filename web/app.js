// The page: gathers the studies and the options, hands them to the engine in a
// Web Worker and shows what comes back. Every number, message and figure is
// the engine's (the command line's own code compiled to WebAssembly); this
// script computes no statistic. Nothing here touches the network.
'use strict';

// ---------------------------------------------------------------------------
// The worker. Its source is this function's text and the engine's, put into a
// Blob, because a page opened from file:// may not start a worker from a file.

function workerMain(createEngine) {
  const started = createEngine().then((engine) => {
    postMessage({ type: 'ready' });
    return engine;
  }, (error) => {
    postMessage({ type: 'broken', message: String(error) });
    throw error;
  });

  // What the page shows of a report, taken from its JSON here so that the
  // page's thread never parses a large report.
  function summary(json) {
    const report = JSON.parse(json);
    const studies = report.studies.map((s) => [s.label, s.n, s.org, s.lower, s.upper, s.p,
      s.weight_fixed, s.weight_random]);
    return {
      k: report.k, source: report.source, level: report.level, fixed: report.fixed,
      random: report.random, heterogeneity: report.heterogeneity, counts: report.counts, studies,
    };
  }

  onmessage = async (event) => {
    const { id, text, name, options } = event.data;
    const engine = await started;
    postMessage({ type: 'progress', id, stage: 'analysing' });
    let result;
    try {
      result = engine.analyse(text, name, options);
    } catch (error) {
      // The module itself failed (out of memory, say): nothing to show but that.
      postMessage({ type: 'result', id, status: 70, error: `ploverix: ${error}\n`, line: 0, column: 0, warnings: [] });
      return;
    }
    const reply = {
      type: 'result', id, status: result.status, error: result.error, line: result.line,
      column: result.column, warnings: result.warnings,
    };
    if (result.status === 0) {
      postMessage({ type: 'progress', id, stage: 'summarising' });
      // Blobs are made here and only their handles cross to the page: turning
      // megabytes of text into a Blob would hold up the page's thread.
      const blob = (text, type) => new Blob([text], { type });
      Object.assign(reply, {
        text: blob(result.text, 'text/plain'), csv: blob(result.csv, 'text/csv'),
        json: blob(result.json, 'application/json'), forest: blob(result.forest, 'image/svg+xml'),
        funnel: blob(result.funnel, 'image/svg+xml'), summary: summary(result.json),
      });
    }
    postMessage(reply);
  };
}

function startWorker() {
  // ploverixEngineSource is defined by ploverix-engine.js.
  const source = `'use strict';\nconst createPloverixEngine = (${ploverixEngineSource.toString()})();\n` +
    `(${workerMain.toString()})(createPloverixEngine);\n`;
  const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
  const worker = new Worker(url);
  URL.revokeObjectURL(url);
  return worker;
}

// ---------------------------------------------------------------------------
// The page's elements and state.

const $ = (id) => document.getElementById(id);
const state = { worker: null, ready: false, runId: 0, started: 0, timer: 0, urls: [], page: 0, summary: null,
  fileName: '', fileBytes: null };
const kRowsPerPage = 100;
// Figures larger than this are offered for download only: drawing a forest
// plot of thousands of studies would hold up the page and show nothing legible.
const kInlineFigureBytes = 400000;

// The dialogue's example file, four studies of two groups and three genotypes.
const kExample = '45 38 12 30 41 19\n120 95 21 88 102 35\n60 52 9 58 50 11\n33 29 0 17 31 16\n';

// ---------------------------------------------------------------------------
// Options: the words of `ploverix meta` that the choices mean.

function optionWords() {
  const words = [];
  const value = (id) => $(id).value;
  const ticked = (id) => $(id).checked;
  if (value('groups')) words.push('--groups', value('groups'));
  if (value('genotypes') !== '3') words.push('--genotypes', value('genotypes'));
  if (value('zero-add') !== '0') words.push('--zero-add', value('zero-add'));
  words.push('--tau2', value('tau2'));
  if (ticked('hksj')) words.push('--hksj');
  if (value('level') !== '95') words.push('--level', value('level'));
  if (ticked('mh')) words.push('--fixed', 'MH');
  if (value('model')) words.push('--model', value('model'));
  if (ticked('hwe')) words.push('--hwe');
  if (ticked('exclude-hwe')) words.push('--exclude-hwe-deviating');
  if (ticked('leave-one-out')) words.push('--leave-one-out');
  if (ticked('cumulative')) words.push('--cumulative');
  if (value('order-by').trim()) words.push('--order-by', value('order-by').trim());
  if (ticked('subgroup')) words.push('--subgroup');
  if (ticked('egger')) words.push('--egger');
  if (ticked('begg')) words.push('--begg');
  if (ticked('trim-fill')) words.push('--trim-fill');
  return words;
}

function shellWord(word) {
  return /^[A-Za-z0-9._\/=+-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;
}

// The command a POSIX shell runs as the page's analysis: the options, then
// `--` and the file's name in single quotes, so that no name (one that starts
// with a dash, holds blanks, quotes or $) is read as an option or changed by
// the shell. A file named "-" is written ./- (after `--`, "-" would be
// standard input); without a name, the placeholder FILE stands bare.
function commandLine(options, fileName) {
  const file = !fileName ? 'FILE' : `'${(fileName === '-' ? './-' : fileName).replace(/'/g, "'\\''")}'`;
  return ['ploverix', 'meta', ...options.map(shellWord), '--', file].join(' ');
}

function showCommand() {
  $('command').textContent = commandLine(optionWords(), state.fileName);
}

// ---------------------------------------------------------------------------
// The grid: one row per study, label, subgroup and G x K counts.

function gridShape() {
  const groups = Number($('groups').value || 2);
  const genotypes = Number($('genotypes').value);
  return { groups, genotypes, counts: groups * genotypes };
}

function gridHeader(shape) {
  const row = document.createElement('tr');
  const cells = ['Study', 'Subgroup'];
  const genotype = (k) => (shape.genotypes === 3 ? ['AA', 'Aa', 'aa'][k] : `g${k + 1}`);
  const group = (g) => (g === 0 ? 'Controls' : shape.groups === 2 ? 'Cases' : `Group ${g}`);
  for (let g = 0; g < shape.groups; g++) {
    for (let k = 0; k < shape.genotypes; k++) cells.push(`${group(g)} ${genotype(k)}`);
  }
  cells.push('');
  for (const text of cells) {
    const th = document.createElement('th');
    th.textContent = text;
    row.append(th);
  }
  return row;
}

function gridRow(shape, fields) {
  const row = document.createElement('tr');
  for (let i = 0; i < shape.counts + 2; i++) {
    const td = document.createElement('td');
    const input = document.createElement('input');
    input.type = 'text';
    input.inputMode = i < 2 ? 'text' : 'decimal';
    input.className = i < 2 ? 'label' : 'count';
    input.value = fields[i] || '';
    input.setAttribute('aria-label', i === 0 ? 'study label' : i === 1 ? 'subgroup' : `count ${i - 1}`);
    input.addEventListener('input', gridToText);
    td.append(input);
    row.append(td);
  }
  const td = document.createElement('td');
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.textContent = '\u00d7';
  remove.title = 'Remove this study';
  remove.addEventListener('click', () => { row.remove(); gridToText(); });
  td.append(remove);
  row.append(td);
  return row;
}

function buildGrid(rows) {
  const shape = gridShape();
  const grid = $('grid');
  grid.replaceChildren(gridHeader(shape));
  for (const fields of rows) grid.append(gridRow(shape, fields));
}

function quoted(text) {
  return /^[^\s,;#"]+$/.test(text) && !/^[-+.0-9]/.test(text) ? text : `"${text.replace(/"/g, '""')}"`;
}

// The grid as a study file: the text the engine reads either way.
function gridToText() {
  const lines = [];
  const rows = [...$('grid').querySelectorAll('tr')].slice(1);
  // The subgroup is a second label only when the run pools by subgroup.
  const subgroups = $('subgroup').checked;
  rows.forEach((row, index) => {
    const values = [...row.querySelectorAll('input')].map((input) => input.value.trim());
    if (values.slice(2).every((v) => v === '') && !values[0]) return;
    const label = values[0] || `Study ${index + 1}`;
    const fields = [quoted(label)];
    if (subgroups) fields.push(quoted(values[1] || '-'));
    lines.push([...fields, ...values.slice(2).map((v) => v || '?')].join(' '));
  });
  $('text').value = lines.length ? `${lines.join('\n')}\n` : '';
  state.fileName = '';
  state.fileBytes = null;
  $('file-name').textContent = '';
  showCommand();
}

// Splits a study line roughly into fields for the grid (the engine still
// reads the text itself, strictly).
function textToGrid() {
  const shape = gridShape();
  const rows = [];
  for (const raw of $('text').value.split(/\r?\n/)) {
    const line = raw.replace(/#.*/, '').trim();
    if (!line) continue;
    const fields = line.match(/"(?:[^"]|"")*"|[^\s,;]+/g) || [];
    const words = fields.map((f) => (f.startsWith('"') ? f.slice(1, -1).replace(/""/g, '"') : f));
    const counts = words.slice(-shape.counts);
    const labels = words.slice(0, words.length - counts.length);
    if (labels.length === words.length) continue;  // a header
    rows.push([labels[0] || '', labels[1] || '', ...counts]);
  }
  buildGrid(rows.length ? rows : [[]]);
}

// ---------------------------------------------------------------------------
// Running the engine.

function setStatus(text) {
  $('status').textContent = text;
}

function analyse() {
  if (!state.ready) return;
  // A file as it was read, byte for byte (the command line refuses bytes that
  // are not UTF-8, which the text box would show replaced); else the text.
  const text = state.fileBytes || $('text').value;
  const name = state.fileName || 'pasted text';
  state.runId += 1;
  state.started = performance.now();
  $('run').disabled = true;
  $('error').hidden = true;
  setStatus('Analysing\u2026');
  clearInterval(state.timer);
  state.timer = setInterval(() => {
    setStatus(`Analysing\u2026 ${((performance.now() - state.started) / 1000).toFixed(1)} s`);
  }, 250);
  state.worker.postMessage({ id: state.runId, text, name, options: optionWords() });
}

function onWorkerMessage(event) {
  const message = event.data;
  if (message.type === 'ready') {
    state.ready = true;
    $('run').disabled = false;
    setStatus('Ready.');
    return;
  }
  if (message.type === 'broken') {
    setStatus(`The engine could not start: ${message.message}`);
    return;
  }
  if (message.id !== state.runId) return;
  if (message.type === 'progress') {
    if (message.stage === 'summarising') setStatus('Preparing the tables\u2026');
    return;
  }
  clearInterval(state.timer);
  $('run').disabled = false;
  const seconds = ((performance.now() - state.started) / 1000).toFixed(2);
  if (message.status !== 0) {
    showError(message);
    setStatus(`Stopped (exit status ${message.status}).`);
    return;
  }
  showResults(message);
  setStatus(`Done: ${message.summary.k} ${message.summary.k === 1 ? 'study' : 'studies'} in ${seconds} s.`);
}

// ---------------------------------------------------------------------------
// Errors: the command line's message, and the line it points at.

function showError(message) {
  $('results').hidden = true;
  $('error').hidden = false;
  $('error-message').textContent = message.error.trimEnd();
  const where = $('error-line');
  where.replaceChildren();
  where.hidden = true;
  if (message.line > 0) {
    const lines = $('text').value.split('\n');
    const line = (lines[message.line - 1] || '').replace(/\r$/, '');
    const chars = [...line];
    const at = Math.max(0, message.column - 1);
    const mark = document.createElement('mark');
    mark.textContent = chars[at] === undefined ? ' ' : chars[at];
    where.append(`${message.line}: ${chars.slice(0, at).join('')}`, mark, chars.slice(at + 1).join(''));
    where.hidden = false;
    selectLine(message.line);
  }
  $('error').scrollIntoView({ block: 'nearest' });
}

// Selects the offending line in the text box (the grid's text, too).
function selectLine(number) {
  const text = $('text').value;
  let start = 0;
  for (let i = 1; i < number && start >= 0; i++) start = text.indexOf('\n', start) + 1;
  let end = text.indexOf('\n', start);
  if (end < 0) end = text.length;
  const box = $('text');
  if ($('pane-text').hidden) return;
  box.focus({ preventScroll: true });
  box.setSelectionRange(start, end);
  const lineHeight = parseFloat(getComputedStyle(box).lineHeight) || 18;
  box.scrollTop = Math.max(0, (number - 3) * lineHeight);
}

// ---------------------------------------------------------------------------
// Results.

const fixed = (x, digits) => (x === null || x === undefined ? '' : Number(x).toFixed(digits));
const pValue = (p) => (p === null || p === undefined ? '' : p < 0.0001 ? '<0.0001' : p.toFixed(4));
// A p-value after "p " in a sentence, as the text report writes it: "= 0.1234", "< 0.0001".
const pRelation = (p) => (p === null || p === undefined ? '= NA' : p < 0.0001 ? '< 0.0001' : `= ${p.toFixed(4)}`);

function row(cells, header) {
  const tr = document.createElement('tr');
  for (const text of cells) {
    const cell = document.createElement(header ? 'th' : 'td');
    cell.textContent = text;
    tr.append(cell);
  }
  return tr;
}

function blobUrl(blob) {
  const url = URL.createObjectURL(blob);
  state.urls.push(url);
  return url;
}

function showFigure(id, svg, what) {
  const box = $(id);
  box.replaceChildren();
  if (svg.size > kInlineFigureBytes) {
    box.textContent = `The ${what} is too large to show here; download it above.`;
    box.className = 'muted';
    return;
  }
  const url = blobUrl(svg);
  const image = document.createElement('img');
  image.src = url;
  image.alt = what;
  box.className = '';
  box.append(image);
}

function showPooled(summary) {
  const table = $('pooled');
  table.replaceChildren(row(['Model', 'ORG', `${summary.level}% CI`, 'p'], true));
  const line = (name, r) => row([name, fixed(r.org, 3), `[${fixed(r.lower, 3)}, ${fixed(r.upper, 3)}]`, pValue(r.p)]);
  table.append(line(`Fixed effects (${summary.fixed.method})`, summary.fixed));
  table.append(line(`Random effects (${summary.random.method}${summary.random.hksj ? ', HKSJ' : ''})`,
    summary.random));
  if (summary.random.prediction_lower !== null && summary.random.prediction_lower !== undefined) {
    table.append(row(['Prediction interval', '',
      `[${fixed(summary.random.prediction_lower, 3)}, ${fixed(summary.random.prediction_upper, 3)}]`, '']));
  }
}

function showHeterogeneity(summary) {
  const h = summary.heterogeneity;
  const r = summary.random;
  const interval = (lo, hi, d) => (lo === null || lo === undefined ? '' : ` [${fixed(lo, d)}, ${fixed(hi, d)}]`);
  $('heterogeneity').replaceChildren(
    row([`Q = ${fixed(h.Q, 2)}, df = ${h.df}, p ${pRelation(h.p)}`]),
    row([`I\u00b2 = ${fixed(h.I2, 1)}%${interval(h.I2_lower, h.I2_upper, 1)}   ` +
      `H\u00b2 = ${fixed(h.H2, 2)}${interval(h.H2_lower, h.H2_upper, 2)}`]),
    row([`\u03c4\u00b2 = ${fixed(r.tau2, 4)}${interval(r.tau2_lower, r.tau2_upper, 4)}   ` +
      `\u03c4 = ${fixed(r.tau, 4)}${interval(r.tau_lower, r.tau_upper, 4)}`]));
}

function showStudies() {
  const studies = state.summary.studies;
  const first = state.page * kRowsPerPage;
  const table = $('studies');
  table.replaceChildren(row(['Study', 'n', 'ORG', `${state.summary.level}% CI`, 'p', 'W fixed', 'W random'], true));
  for (const s of studies.slice(first, first + kRowsPerPage)) {
    table.append(row([s[0], String(s[1]), fixed(s[2], 3), `[${fixed(s[3], 3)}, ${fixed(s[4], 3)}]`, pValue(s[5]),
      `${fixed(s[6], 1)}%`, `${fixed(s[7], 1)}%`]));
  }
  const pages = Math.ceil(studies.length / kRowsPerPage);
  const pager = $('pager');
  pager.replaceChildren();
  if (pages <= 1) return;
  const button = (label, page) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.disabled = page < 0 || page >= pages;
    b.addEventListener('click', () => { state.page = page; showStudies(); });
    return b;
  };
  pager.append(button('\u2190 previous', state.page - 1),
    ` studies ${first + 1}\u2013${Math.min(first + kRowsPerPage, studies.length)} of ${studies.length} `,
    button('next \u2192', state.page + 1));
}

function showResults(message) {
  for (const url of state.urls) URL.revokeObjectURL(url);
  state.urls = [];
  state.summary = message.summary;
  state.page = 0;
  for (const kind of ['text', 'csv', 'json', 'forest', 'funnel']) $(`download-${kind}`).href = blobUrl(message[kind]);
  $('warnings').replaceChildren(...message.warnings.map((w) => {
    const li = document.createElement('li');
    li.textContent = `Warning: ${w}`;
    return li;
  }));
  showPooled(message.summary);
  showHeterogeneity(message.summary);
  showStudies();
  showFigure('forest', message.forest, 'forest plot');
  showFigure('funnel', message.funnel, 'funnel plot');
  state.report = message.text;
  $('report').textContent = '';
  showReport();
  $('error').hidden = true;
  $('results').hidden = false;
}

// The whole text report, read from its Blob when it is first shown.
function showReport() {
  const report = state.report;
  if (!$('report-details').open || !report || $('report').textContent) return;
  report.text().then((text) => { if (state.report === report) $('report').textContent = text; });
}

// ---------------------------------------------------------------------------
// Input: files, drops, the example, the tabs.

function loadText(text, name, bytes = null) {
  $('text').value = text;
  state.fileName = name;
  state.fileBytes = bytes;
  $('file-name').textContent = name;
  showCommand();
  if (!$('pane-grid').hidden) textToGrid();
}

function readFile(file) {
  file.arrayBuffer().then((buffer) => {
    const bytes = new Uint8Array(buffer);
    loadText(new TextDecoder().decode(bytes), file.name, bytes);
  }, (error) => setStatus(`${file.name}: cannot read: ${error.message}`));
}

function chooseTab(grid) {
  $('tab-text').setAttribute('aria-selected', String(!grid));
  $('tab-grid').setAttribute('aria-selected', String(grid));
  $('pane-text').hidden = grid;
  $('pane-grid').hidden = !grid;
  if (grid) textToGrid();
}

function wire() {
  $('file').addEventListener('change', (e) => { if (e.target.files[0]) readFile(e.target.files[0]); });
  $('example').addEventListener('click', () => loadText(kExample, 'ORGgenotypes.txt'));
  $('text').addEventListener('input', () => {
    state.fileName = '';
    state.fileBytes = null;
    $('file-name').textContent = '';
    showCommand();
  });
  const drop = $('pane-text');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('dropping'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('dropping'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('dropping');
    if (e.dataTransfer.files[0]) readFile(e.dataTransfer.files[0]);
  });
  $('tab-text').addEventListener('click', () => chooseTab(false));
  $('tab-grid').addEventListener('click', () => chooseTab(true));
  $('grid-add').addEventListener('click', () => { $('grid').append(gridRow(gridShape(), [])); });
  $('grid-from-text').addEventListener('click', textToGrid);
  for (const id of ['groups', 'genotypes']) {
    $(id).addEventListener('change', () => { if (!$('pane-grid').hidden) textToGrid(); });
  }
  $('subgroup').addEventListener('change', () => { if (!$('pane-grid').hidden) gridToText(); });
  for (const element of $('options').querySelectorAll('input, select')) {
    element.addEventListener('change', showCommand);
    element.addEventListener('input', showCommand);
  }
  $('report-details').addEventListener('toggle', showReport);
  $('run').addEventListener('click', analyse);
  showCommand();
  state.worker = startWorker();
  state.worker.addEventListener('message', onWorkerMessage);
  state.worker.addEventListener('error', (e) => setStatus(`The engine stopped: ${e.message || 'an error'}`));
}

wire();
