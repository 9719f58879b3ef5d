function test_olcapture()
  % olcapture in a real Octave over the simulated board libraries: the default rig of one
  % 640-by-480 board (open, print, grab whole and in regions, close, close again), then rigs
  % of several boards from OLFG32_SIM_BOARDS with the dialogue answered by an input.m that
  % shadows Octave's own for this test only, and the refusals with Octave's name prefix.
  unsetenv('OLFG32_SIM_BOARDS');
  clear olcapture;
  cleanup = onCleanup(@() restore());

  dashes = [repmat('-', 1, 37) "\n"];
  out = evalc('[s, o] = olcapture(''print'');');
  check(s == 1 && o == 0, 'print before open: outputs');
  check(strcmp(out, [dashes, report(' (0)', '  0(0)', zeros(1, 7), zeros(1, 7), 0, '  0 x   0'), dashes]), ...
        'print before open: zeros and an empty name');

  out = evalc('[s, o] = olcapture(''open'');');
  check(s == 1 && o == 1 && isempty(out), 'open one board without asking');
  out = evalc('[s, o] = olcapture(''print'');');
  check(s == 1 && o == 1, 'print: outputs');
  check(strcmp(out, [dashes, default_report(1, 1), dashes]), 'print: the report byte for byte');

  % Whole frame: frame 1, then frame 2 from a fresh acquisition.
  for f = 1:2
    [s, o, img, used] = olcapture('grab');
    check(s == 1 && o == 1 && isa(img, 'uint8') && isequal(size(img), [1 640 480]), 'whole frame: size');
    check(isequal(reshape(img, 640, 480), pattern(f, 0:639, 0:479)), sprintf('whole frame %d: pixels', f));
    check(isequal(used, [1; 1; 639; 479]), 'whole frame: region used');
  end

  % Regions: [first column, first row, width - 1, height - 1], rounded and clamped.
  cases = {[1 1 639 479],      0,   0, 640, 480, [1 1 639 479]
           [101 51 99 49],   100,  50, 100,  50, [101 51 99 49]
           [0.4 -5 1000 1000], 0,   0, 640, 480, [1 1 639 479]
           [2.5 1 9 9],        2,   0,  10,  10, [3 1 9 9]};
  f = 2;
  for k = 1:rows(cases)
    [r, x, y, w, h, expected_used] = cases{k, :};
    [s, o, img, used] = olcapture('grab', r);
    f = f + 1;
    what = sprintf('region [%g %g %g %g]', r);
    check(isequal(size(img), [1 w h]), [what ': size']);
    check(isequal(reshape(img, w, h), pattern(f, x:x + w - 1, y:y + h - 1)), [what ': pixels']);
    check(isequal(used, expected_used(:)), [what ': region used']);
  end
  [~, ~, img] = olcapture('grab', [101 51 99 49], 'ignored');
  check(isequal(size(img), [1 640 480]), 'three inputs: the whole frame');

  % Refusals; the board stays open.
  expect_plugin_error('olcapture', @() olcapture('grab', int32([1 1 9 9])), ...
                                   'The region must be a real double vector of 4 elements: [column row width-1 height-1].');
  expect_plugin_error('olcapture', @() olcapture('grab', [1 1 9]), ...
                                   'The region must be a real double vector of 4 elements: [column row width-1 height-1].');
  expect_plugin_error('olcapture', @() olcapture('grab', [641 1 9 9]), ...
                                   ['The region [641 1 9 9] holds no pixel of the 640-by-480 frame: its first column and row must ' ...
                                    'lie in the frame, its width and height be at least 1.']);
  [s, o] = olcapture('OPEN');
  check(s == 1 && o == 1, 'unknown command: nothing done, still open');
  [s, o] = olcapture(42);
  check(s == 0 && o == 0, 'a number as command');
  [s, o] = olcapture();
  check(s == 0 && o == 0, 'no command');

  [s, o] = olcapture('close');
  check(s == 1 && o == 0, 'close');
  [s, o] = olcapture('close');
  check(s == 1 && o == 0, 'close again');
  out = evalc('olcapture(''print'');');
  check(strcmp(out, [dashes, default_report(1, 0), dashes]), 'print after close keeps the settings');
  not_open = 'Board handle not valid. No board is open: call olcapture(''open'') first.';
  expect_plugin_error('olcapture', @() olcapture('grab'), not_open);
  expect_plugin_error('olcapture', @() olcapture('grab', [1 1 9 9]), not_open);

  % Several boards: the dialogue through input(), here a shadow that answers from a list.
  folder = tempname();
  mkdir(folder);
  fid = fopen(fullfile(folder, 'input.m'), 'w');
  % A function handle stands for what the user typed: input evaluates it, and its errors
  % (kept in olcapture_errors) are input's.
  fprintf(fid, ['function v = input(prompt)\n' ...
                '  global olcapture_answers olcapture_prompts olcapture_errors\n' ...
                '  olcapture_prompts{end + 1} = prompt;\n' ...
                '  v = olcapture_answers{1};\n' ...
                '  olcapture_answers(1) = [];\n' ...
                '  if is_function_handle(v)\n' ...
                '    try\n' ...
                '      v = v();\n' ...
                '    catch err\n' ...
                '      olcapture_errors{end + 1} = err.message;\n' ...
                '      rethrow(err);\n' ...
                '    end\n' ...
                '  end\n' ...
                'end\n']);
  fclose(fid);
  warning('off', 'Octave:shadowed-function');
  addpath(folder);
  global olcapture_answers olcapture_prompts olcapture_errors
  prompt = 'Select framegrabber among the above devices : ';
  running = ['olcapture: Another olcapture call is still running (its board choice waits for an answer): ' ...
             'this call was refused and changed nothing.'];
  % Boards, answers, board opened, errors raised while input read the answers (their start).
  dialogues = {3, {0, 4, 2}, 2, {}
               2, {1.9, 1}, 1, {}
               3, {2.999, 2.001, 3}, 3, {}
               2, {[], 'x', 3, 2}, 2, {}
               3, {@() two, 2}, 2, {'''two'' undefined'}
               3, {2+3i, [3 1], int8(2)}, 2, {}
               2, {false, true}, 1, {}
               3, {@() olcapture('open'), @() olcapture('close'), 3}, 3, {running, running}
               10, {10}, 10, {}
               100, {100}, 100, {}};
  for k = 1:rows(dialogues)
    [boards, answers, opened, errors] = dialogues{k, :};
    setenv('OLFG32_SIM_BOARDS', sprintf('%d', boards));
    clear olcapture;
    olcapture_answers = answers;
    olcapture_prompts = {};
    olcapture_errors = {};
    out = evalc('[s, o] = olcapture(''open'');');
    what = sprintf('dialogue %d (%d boards)', k, boards);
    check(s == 1 && o == 1, [what ': opened']);
    check(numel(olcapture_errors) == numel(errors) && all(cellfun(@(got, want) strncmp(got, want, numel(want)), ...
                                                              olcapture_errors, errors)), ...
          [what ': errors of the answers']);
    check(strcmp(out, repmat(board_list(boards), 1, numel(answers))), [what ': the list before each question']);
    check(isequal(olcapture_prompts, repmat({prompt}, 1, numel(answers))), [what ': the question']);
    check(isempty(olcapture_answers), [what ': every answer used']);
    out = evalc('olcapture(''print'');');
    check(strcmp(out, [dashes, default_report(opened, 1), dashes]), [what ': board opened']);
    olcapture('close');
  end

  % Ctrl-C at the question of a re-open, in an Octave of its own (an interrupt ends a
  % non-interactive Octave once its cleanup has run): board 3 stays open and grabs.
  fid = fopen(fullfile(folder, 'reopen_interrupted.m'), 'w');
  fprintf(fid, ['function reopen_interrupted()\n' ...
                '  global olcapture_answers\n' ...
                '  olcapture_answers = {3};\n' ...
                '  olcapture(''open'');\n' ...
                '  olcapture_answers = {0, @() kill(getpid(), 2)};\n' ...
                '  unwind_protect\n' ...
                '    olcapture(''open'');\n' ...
                '    printf(''not interrupted\\n'');\n' ...
                '  unwind_protect_cleanup\n' ...
                '    [s, o, img] = olcapture(''grab'');\n' ...
                '    printf(''after Ctrl-C: %%d %%d %%s\\n'', s, o, mat2str(size(img)));\n' ...
                '    olcapture(''print'');\n' ...
                '  end_unwind_protect\n' ...
                'end\n']);
  fclose(fid);
  octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
  setenv('OLFG32_SIM_BOARDS', '3');
  [~, out] = system(sprintf(['"%s" --no-gui --no-init-file --quiet --eval "warning(''off'', ''Octave:shadowed-function''); ' ...
                             'addpath(''%s''); addpath(''%s''); reopen_interrupted();" 2>&1'], ...
                            octave, fileparts(which('olcapture')), folder));
  check(isempty(strfind(out, 'not interrupted')), 'Ctrl-C at the question: the call ended');
  check(!isempty(strfind(out, ['after Ctrl-C: 1 1 [1 640 480]' "\n" dashes default_report(3, 1) dashes])), ...
        ['Ctrl-C at the question: the board open before stays open and grabs; got ' out]);

  rmpath(folder);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');

  % Board counts the simulation cannot install name the variable.
  for value = {'-1', 'abc', '', '1000', '3x'}
    setenv('OLFG32_SIM_BOARDS', value{1});
    clear olcapture;
    out = evalc(['expect_plugin_error(''olcapture'', @() olcapture(''open''), ''OLFG32_SIM_BOARDS is ''''' value{1} ...
                 ''''': the simulation installs a whole number of boards from 0 to 999.'');']);
    check(strcmp(out, "DT SPECIAL error occurred:\n"), ['OLFG32_SIM_BOARDS=' value{1} ': the console']);
  end

  % The help says what a refusal changes and what the wait limit is.
  text = evalc('help olcapture');
  check(!isempty(strfind(text, 'A refused call changes nothing')), 'help: refusals change nothing');
  check(!isempty(strfind(text, 'no wait limit of its own')), 'help: the wait limit');

  setenv('OLFG32_SIM_BOARDS', '0');
  clear olcapture;
  expect_plugin_error('olcapture', @() olcapture('open'), 'DT error occurred: -3', 0, 'mexplugins:olcapture:noBoard');
  [s, o] = olcapture('OPEN');
  check(s == 1 && o == 0, 'no board: still closed');
  printf('test_olcapture: all checks passed\n');
end

function restore()
  unsetenv('OLFG32_SIM_BOARDS');
  clear olcapture;
end

% Byte of pixel (x, y), 0-based, of frame f in the simulation: columns x down, rows y across.
function p = pattern(f, x, y)
  [X, Y] = ndgrid(x, y);
  p = uint8(mod(X .^ 2 + 3 * Y .^ 2 + 7 * X .* Y + 13 * f * (X + 1) + 29 * Y + 17 * f, 251));
end

function text = report(name_open, sources, caps, set, depth, frame)
  labels = {'FRAME EVEN', 'FRAME ODD ', 'FRAME NEXT', 'FIELD EVEN', 'FIELD ODD ', 'FIELD NEXT', 'NON INTERL'};
  text = sprintf('Name (open):  %s\nNof Video Sources (current): %s\n', name_open, sources);
  for k = 1:7
    if k == 1
      lead = 'Frame Type Caps (set):  ';
    else
      lead = blanks(24);
    end
    text = [text sprintf('%s%s %d (%d)\n', lead, labels{k}, caps(k), set(k))];
  end
  text = [text sprintf('Pixel Depth [bytes]: %3d\nFrame Width x Height: %s\n', depth, frame)];
end

function text = default_report(board, open)
  text = report(sprintf('SimFG #%d (%d)', board, open), '  4(0)', [1 1 1 1 1 1 0], [0 0 1 0 0 0 0], 1, ...
                '640 x 480');
end

function text = board_list(count)
  text = '';
  for k = 1:count
    text = [text sprintf('%3d: SIMFG%d simulated 640x480 mono\n', k, k)];
  end
end
