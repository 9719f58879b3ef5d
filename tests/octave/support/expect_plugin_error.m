function expect_plugin_error(name, f, message, nout, identifier)
  % EXPECT_PLUGIN_ERROR(NAME, F, MESSAGE)  F must raise plug-in NAME's error MESSAGE: Octave
  % shows a plug-in's error text behind "NAME: ". Its identifier must be "mexplugins:NAME:reason".
  % EXPECT_PLUGIN_ERROR(NAME, F, MESSAGE, NOUT)  F is called for NOUT outputs.
  % EXPECT_PLUGIN_ERROR(NAME, F, MESSAGE, NOUT, IDENTIFIER)  The identifier must be IDENTIFIER.
  if nargin < 4
    nout = 0;
  end
  if nargin < 5
    identifier = '';
  end
  try
    if nout > 0
      out = cell(1, nout);
      [out{:}] = f();
    else
      f();
    end
  catch err
    expected = [name ': ' message];
    check(strcmp(err.message, expected), sprintf('expected "%s", got "%s"', expected, err.message));
    if isempty(identifier)
      check(~isempty(regexp(err.identifier, ['^mexplugins:' name ':[A-Za-z0-9]+$'], 'once')), ...
            sprintf('"%s": the identifier "%s" is not mexplugins:%s:reason', err.message, err.identifier, name));
    else
      check(strcmp(err.identifier, identifier), ...
            sprintf('"%s": expected the identifier "%s", got "%s"', err.message, identifier, err.identifier));
    end
    return;
  end
  error('%s: no error; expected "%s: %s"', test_name(), name, message);
end
