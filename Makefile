# The two commands of the README. Both install what is missing first and can be run again.
.PHONY: demo test deps

demo: deps
	scripts/demo.sh

test: deps
	scripts/test.sh

deps:
	scripts/install-deps.sh
