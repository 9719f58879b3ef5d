function expect_plugin_error(name, f, message, varargin)
  % EXPECT_PLUGIN_ERROR(NAME, F, MESSAGE)  F must raise plug-in NAME's error MESSAGE: Octave
  % shows a plug-in's error text behind "NAME: ". Further arguments go to expect_error.
  expect_error(f, [name ': ' message], varargin{:});
end
