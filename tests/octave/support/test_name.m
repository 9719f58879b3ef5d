function name = test_name()
  % TEST_NAME  The running test's name: the outermost function on the call stack (test_NAME).
  stack = dbstack();
  name = stack(end).name;
end
