function expect_error(f, message, nout, identifier)
  % EXPECT_ERROR(F)  Fails the running test unless F() raises an error.
  % EXPECT_ERROR(F, MESSAGE)  The error's message must also be MESSAGE, to the letter.
  % EXPECT_ERROR(F, MESSAGE, NOUT)  F is called for NOUT outputs (nargout counts in plug-ins).
  % EXPECT_ERROR(F, MESSAGE, NOUT, IDENTIFIER)  The error's identifier must be IDENTIFIER.
  if nargin < 3 || isempty(nout)
    nout = 0;
  end
  try
    if nout > 0
      out = cell(1, nout);
      [out{:}] = f();
    else
      f();
    end
  catch err
    if nargin >= 2
      check(strcmp(err.message, message), sprintf('expected "%s", got "%s"', message, err.message));
    end
    if nargin >= 4
      check(strcmp(err.identifier, identifier), ...
            sprintf('"%s": expected the identifier "%s", got "%s"', err.message, identifier, err.identifier));
    end
    return;
  end
  if nargin >= 2
    error('%s: no error; expected "%s"', test_name(), message);
  end
  error('%s: no error from %s', test_name(), func2str(f));
end
