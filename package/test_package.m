function test_package(archive, prefix, functions, m_functions)
  % Installs ARCHIVE with pkg into PREFIX (its own package lists, never the user's), loads it
  % and runs `test` on each of FUNCTIONS; any failure, or a function without tests, fails.
  % M_FUNCTIONS, among FUNCTIONS, are written in Octave's language; the rest must be compiled.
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
  pkg('unload', 'mexplugins');
  if ~isempty(failed)
    error('package tests failed:\n  %s', strjoin(failed, '\n  '));
  end
end
