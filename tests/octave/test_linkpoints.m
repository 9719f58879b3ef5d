function test_linkpoints(tests)
  % linkpoints.m beside the built plug-ins: the test blocks the package ships (TESTS, the
  % package's linkpoints.tst), against brute force on small sets, the cut-off, the cost of
  % leaving points apart, empty sets and ties.
  [passed, total] = test(tests, 'quiet', stdout);
  check(total > 0 && passed == total, sprintf('%d of %d test blocks passed', passed, total));
  printf('test_linkpoints: %d of %d test blocks passed\n', passed, total);
end
