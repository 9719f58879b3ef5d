# The two commands of the README. Both install what is missing first (the demo only its own
# few packages) and can be run again.
.PHONY: demo test deps demo-deps

demo: demo-deps
	scripts/demo.sh

test: deps
	scripts/test.sh

demo-deps:
	scripts/install-deps.sh demo

deps:
	scripts/install-deps.sh
