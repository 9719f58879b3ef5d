function test_package(archive, prefix, functions, m_functions, without_x11)
  % Installs ARCHIVE with pkg into PREFIX (its own package lists, never the user's), loads it
  % and runs `test` on each of FUNCTIONS; any failure, or a function without tests, fails.
  % M_FUNCTIONS, among FUNCTIONS, are written in Octave's language; the rest must be compiled.
  % WITHOUT_X11: the package is built as where Xlib's headers are missing (MEXPLUGINS_X11=no),
  % and lvcapture('live') must say that it was built without X11.
  if nargin < 5
    without_x11 = false;
  end
  if without_x11
    setenv('MEXPLUGINS_X11', 'no');
  end
  if exist(prefix, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(prefix, 's');
  end
  mkdir(prefix);
  pkg('prefix', fullfile(prefix, 'share'), fullfile(prefix, 'lib'));
  pkg('local_list', fullfile(prefix, 'octave_packages'));
  pkg('global_list', fullfile(prefix, 'global_packages'));
  pkg('install', '-local', '-nodeps', archive);
  pkg('load', 'mexplugins');

  here = fileparts(which('spangridcut'));
  if ~strncmp(here, prefix, numel(prefix))
    error('spangridcut comes from %s, not from the package installed in %s', here, prefix);
  end
  % What Octave Forge users look at first: the news, the functions by category, demos.
  news_text = evalc('news mexplugins');
  if isempty(strfind(news_text, 'linkpoints')) || isempty(strfind(news_text, 'mexplugins:FUNCTION:reason'))
    error('news mexplugins shows:\n%s', news_text);
  end
  described = evalc('pkg describe -verbose mexplugins');
  for expected = {'Point-set geometry', 'spangridcut', 'Linear assignment', 'linkpoints', 'ARMA/ARMAX Kalman models', ...
                  'meshresiduals', 'lvcapture'}
    if isempty(strfind(described, expected{1}))
      error('pkg describe -verbose mexplugins lacks %s:\n%s', expected{1}, described);
    end
  end
  for name = {'spangridcut', 'spangrid', 'offsetgrid', 'assignsolve', 'linkpoints', 'exodeviance', 'exoresiduals', ...
              'meshdeviance', 'meshresiduals', 'covKalmanInit'}
    shown = evalc(sprintf('demo %s 1', name{1}));
    if numel(shown) < 40 || ~isempty(strfind(shown, 'error'))
      error('demo %s shows:\n%s', name{1}, shown);
    end
  end
  help_text = evalc('help spangridcut');
  if isempty(strfind(help_text, 'Sparse matrix of the distances')) || ~isempty(strfind(help_text, '%!'))
    error('help spangridcut shows:\n%s', help_text);
  end

  failed = {};
  for k = 1:numel(functions)
    name = functions{k};
    kind = 3;
    if any(strcmp(name, m_functions))
      kind = 2;
    end
    if exist(name) ~= kind
      failed{end+1} = sprintf('%s is not a %s after pkg load', name, ...
                              merge(kind == 3, 'compiled function', 'function file'));
      continue;
    end
    [passed, total] = test(name, 'quiet', stdout);
    printf('%-14s %d of %d tests passed\n', name, passed, total);
    if total == 0 || passed ~= total
      failed{end+1} = sprintf('%s: %d of %d tests passed', name, passed, total);
    end
  end
  % Without a display the live window of a build with Xlib cannot open; one without Xlib has none.
  unsetenv('DISPLAY');
  if without_x11
    expected = {'mexplugins:lvcapture:builtWithoutX11', ['lvcapture: Live window error: this lvcapture was built ' ...
                'without X11 (the Xlib headers, Debian''s libx11-dev, were missing), so it has no window to show']};
  else
    expected = {'mexplugins:lvcapture:noDisplay', 'lvcapture: Live window error: no display to show it on'};
  end
  try
    lvcapture('live');
    failed{end+1} = 'lvcapture(''live'') raised no error';
  catch err
    if ~strcmp(err.identifier, expected{1}) || ~strcmp(err.message, expected{2})
      failed{end+1} = sprintf('lvcapture(''live''): %s "%s"', err.identifier, err.message);
    end
  end
  pkg('unload', 'mexplugins');
  if ~isempty(failed)
    error('package tests failed:\n  %s', strjoin(failed, '\n  '));
  end
end
