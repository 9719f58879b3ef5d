function test_lvcapture()
  % lvcapture in a real Octave over the simulated rig: the acquisition scenario with its test
  % pattern, the remembered settings, and every status reachable there with its message.
  clear lvcapture;
  wrong = 'Wrong type or number of input arguments error';

  % open; a region of 641x481 pixels, 3 pairs, 40000 us; grab again with the command word only.
  check(lvcapture('open', 0) == 1, 'open');
  [status, images] = lvcapture('grab', [1 1 640 480], 3, 40000);
  check(status == 1, 'grab status');
  check(isa(images, 'uint8') && isequal(size(images), [641 481 6]), 'stack of 641x481x6 uint8');
  check(isequal(images, pattern(0, 0, 641, 481, 6)), 'pixels of the pattern');
  [status, again] = lvcapture('grab');
  check(status == 1 && isequal(again, images), 'grab with the command word only');
  check(lvcapture('close') == 1, 'close');

  % Commands in the wrong state, and words outside the command set.
  expect_error(@() lvcapture(), wrong);
  expect_error(@() lvcapture(5), wrong);
  expect_plugin_error('lvcapture', @() lvcapture('close'), 'No framegrabber open error', 0, 'mexplugins:lvcapture:notOpen');
  expect_error(@() lvcapture('grab'), 'No framegrabber open error');
  expect_error(@() lvcapture('open', 1), 'No such framegrabber ID error');
  expect_error(@() lvcapture('open'), wrong);
  check(lvcapture('Open', 0) == 1, 'a capitalised word does nothing');
  check(lvcapture('snap') == 1, 'another word does nothing');
  % Without a display "live" ends at once (tests/grabbers/leutron/lvcapture_live_test.cpp shows
  % the window on an X server).
  unsetenv('DISPLAY');
  expect_error(@() lvcapture('live'), 'Live window error: no display to show it on');

  check(lvcapture('open', 0.4) == 1, 'identifier truncated to 0');
  expect_error(@() lvcapture('open', 0), 'Framegrabber is already open error');
  expect_error(@() lvcapture('live'), 'Framegrabber is already open error');

  % Region clamped to the 768x574 frame; the frame count and shutter time are remembered.
  [~, images] = lvcapture('grab', [11 11 5000 5000], 1);
  check(isequal(images, pattern(10, 10, 758, 564, 2)), 'region clamped to the frame');

  % Unusable inputs change nothing.
  expect_error(@() lvcapture('grab', [1 1 10]), wrong);
  expect_error(@() lvcapture('grab', int32([1 1 10 10])), wrong);
  expect_error(@() lvcapture('grab', [1 NaN 10 10]), wrong);
  expect_error(@() lvcapture('grab', [1 1 10 10], [1 2]), wrong);
  expect_error(@() lvcapture('grab', [1 1 10 10], 1, Inf), wrong);
  expect_error(@() lvcapture('grab', [800 1 10 10]), wrong);

  % Refusals change nothing: not the grabber's sequence, not the remembered settings.
  [~, images] = lvcapture('grab', [1 1 10 10], 1, 40000);
  expect_error(@() lvcapture('grab', [800 1 10 10], 5, 100), wrong);
  expect_error(@() lvcapture('grab', [1 1 767 573], 20, 100), 'Out of memory error');
  [status, again] = lvcapture('grab');
  check(status == 1 && isequal(again, images), 'the sequence goes on after refusals');
  [~, again] = lvcapture('grab', [1 1 10 10]);
  check(isequal(size(again), [11 11 2]), 'frame count 1 still remembered');
  % Frame counts are whole numbers from 1 to 32767; shutter times are not negative.
  for frames = {-1, 0, 0.5, 2.9, 32768, 32769, 65537}
    expect_error(@() lvcapture('grab', [1 1 10 10], frames{1}), wrong);
  end
  expect_error(@() lvcapture('grab', [1 1 10 10], 1, -1), wrong);
  expect_error(@() lvcapture('grab', [1 1 10 10], 1, -2^31), wrong);
  [~, again] = lvcapture('grab', [1 1 10 10]);
  check(isequal(size(again), [11 11 2]), 'nothing remembered from refused counts');
  [status, images] = lvcapture('grab', [1 1 10 10], 2);
  check(status == 1 && isequal(images, pattern(0, 0, 11, 11, 4)), 'a later set-up works');
  % Texts holding a NUL are refused, not cut at it; 'live' takes no more than a prefix.
  expect_error(@() lvcapture(['close' char(0)]), wrong);
  check(lvcapture('grab') == 1, 'still open');
  check(lvcapture('close') == 1, 'close');
  expect_error(@() lvcapture('live', 'snap', 3), wrong);
  expect_error(@() lvcapture('live', ['snap' char(0) 'x']), wrong);

  % The help says what a refusal changes, what the wait limit is, that 'close' follows a
  % failed 'open' and that 'live' holds the prompt until its window is closed.
  text = help('lvcapture');
  check(~isempty(strfind(text, 'changes nothing')), 'help: refusals change nothing');
  check(~isempty(strfind(text, 'or in 10')) && ~isempty(strfind(text, 'twice the time')), 'help: wait limit');
  check(~isempty(strfind(text, "When 'open' fails")), 'help: close after a failed open');
  check(~isempty(strfind(text, 'block until the window is closed')), 'help: live blocks');

  % After a re-open the sequence holds one full-frame pair whatever count was given before.
  lvcapture('open', 0);
  [~, images] = lvcapture('grab');
  check(isequal(size(images), [768 574 2]), 'stack sized from the sequence');
  check(isequal(images, pattern(0, 0, 768, 574, 2)), 'full-frame pixels');
  lvcapture('close');
  printf('test_lvcapture: all checks passed\n');
end

% The simulated camera's test pattern for a region at zero-based (x0, y0).
function P = pattern(x0, y0, W, H, K)
  [x, y, k] = ndgrid(x0:x0 + W - 1, y0:y0 + H - 1, 0:K - 1);
  P = uint8(mod(x + 3 * y + 29 * k, 256));
end

function expect_error(f, message)
  try
    f();
  catch err
    check(strcmp(err.message, ['lvcapture: ' message]), ...
          sprintf('expected "%s", got "%s"', message, err.message));
    return;
  end
  error('test_lvcapture: no error; expected "%s"', message);
end

function check(condition, what)
  if ~condition
    error('test_lvcapture: failed: %s', what);
  end
end
