function test_kalman_help(note_file, package_dir, configured_dir)
  % The accuracy note of the four Kalman functions (NOTE_FILE, written once) reaches every help
  % text the build makes: Octave's help of the built plug-ins, the help files of the Octave
  % package under PACKAGE_DIR and the filled-in files in CONFIGURED_DIR (MATLAB's DOCUMENTATION);
  % none of them quotes the filter's internal limits any more.
  names = {'exodeviance', 'exoresiduals', 'meshdeviance', 'meshresiduals'};
  internal = {'256', 'four times', 'spread', 'rank-one', 'low-rank', 'last place', 'gate', ...
              'steady state', '@KALMAN_ACCURACY@'};
  note = flat(fileread(note_file));
  check(~isempty(strfind(note, '1e-12 relative')) && ~isempty(strfind(note, 'unit root')), ...
        'the note states the accuracy');
  package = dir(fullfile(package_dir, 'mexplugins-*', 'src', 'help'));
  check(~isempty(package), 'the package folder holds help files');
  help_dir = fullfile(package(1).folder, package(1).name);
  for i = 1:numel(names)
    name = names{i};
    texts = {help(name), comments(fullfile(help_dir, [name '.m'])), ...
             comments(fullfile(configured_dir, [name '.m']))};
    where = {'help', 'package', 'configured'};
    for j = 1:numel(texts)
      text = flat(texts{j});
      check(~isempty(strfind(text, note)), sprintf('%s (%s): the accuracy note', name, where{j}));
      for k = 1:numel(internal)
        check(isempty(strfind(text, internal{k})), sprintf('%s (%s): no "%s"', name, where{j}, internal{k}));
      end
    end
  end
end

function text = comments(file)
  % The help text of a help file: its leading comment lines without the comment signs.
  lines = strsplit(fileread(file), "\n");
  text = '';
  for i = 1:numel(lines)
    if isempty(regexp(lines{i}, '^\s*%', 'once'))
      break;
    end
    text = [text, ' ', regexprep(lines{i}, '^\s*%', '')];
  end
end

function text = flat(text)
  % Words separated by single spaces, so that line breaks do not matter.
  text = strtrim(regexprep(text, '\s+', ' '));
end
