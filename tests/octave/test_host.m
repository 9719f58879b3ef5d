function test_host()
  % What a real host (Octave) does where the embedded host reports a fault or raises instead.
  % Each check names the host_test case that guards against it.
  clear probe;

  % ReallocatedStorageMustBeSetAgain: after mxRealloc the array still points at the old block.
  [A, seen] = probe('realloc', 4);
  check(isequal(seen, [1 1]), 'mxRealloc moved the block and mxGetPr still gives the old one');
  check(isequal(A, [1 2]), 'values kept once the new block is set');

  % HostErrorIsAStdExceptionWithItsIdentifier: a catch (const std::exception&) swallows the
  % host's error and the call goes on, returning normally.
  check(probe('catch', 'probe:x', 'Swallowed.') == 1, 'the plug-in swallowed the host error');
  try
    probe('error-id', 'probe:bad', 'Bad input');
    error('test_host: no error from error-id');
  catch err
    check(strcmp(err.identifier, 'probe:bad'), ['identifier: ' err.identifier]);
    check(strcmp(err.message, 'probe: Bad input 42.'), ['message: ' err.message]);
  end

  % TrapFlagTurnsErrorsOfCallbacksIntoAStatus: with the trap flag, an error of the function
  % or an unknown function gives 1 and no result; the flag lasts for one call.
  check(isequal(probe('call-trap', 'sqrt', 16), [0 4]), 'trapped call that works');
  r = probe('call-trap', 'error', 'boom');
  check(r(1) == 1 && isnan(r(2)), 'trapped error');
  r = probe('call-trap', 'no_such_function_here');
  check(r(1) == 1 && isnan(r(2)), 'trapped unknown function');
  expect_error(@() probe('call', 'error', 'boom'));

  % GetStringThatCannotCopyReturnsOneAndNonsense: 1, and the buffer is not the text.
  [status, text] = probe('getstring', 'open', 4);
  check(status == 1 && ~strncmp(text, 'ope', 3), sprintf('short buffer: %d "%s"', status, text));
  [status, text] = probe('getstring', 5, 8);
  check(status == 1 && ~isempty(text), sprintf('not char: %d "%s"', status, text));
  [status, text] = probe('getstring', 'open', 5);
  check(status == 0 && strcmp(text, 'open'), 'enough room');

  % ScalarsAndFieldsOfTheWrongKindRaise: Octave raises for these too.
  expect_error(@() probe('scalar', []));
  expect_error(@() probe('scalar', zeros(0, 3)));
  expect_error(@() probe('scalar', struct('a', 1)));
  expect_error(@() probe('field', 5));
  check(probe('scalar', sparse(2, 2)) == 0, 'sparse without entries gives 0');

  % ReallocBeyondTheLimitReturnsNullAndKeepsTheOldBlock: Octave's mxRealloc gives NULL.
  check(isequal(probe('realloc-oom'), [1 7]), 'mxRealloc returned NULL and kept the old block');

  % LockedPluginRefusesToUnload: clear does not unload a locked plug-in.
  probe('count');
  n = probe('count');
  check(probe('lock') == 1, 'locked');
  clear probe;
  check(probe('count') == n + 2, 'a locked plug-in keeps its state across clear');
  check(probe('unlock') == 0, 'unlocked');
  clear probe;
  check(probe('count') == 1, 'clear unloads once unlocked');
  clear probe;
  printf('test_host: all checks passed\n');
end
