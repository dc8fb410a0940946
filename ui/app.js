// Shows the start-up snapshot of the back end.
const out = document.getElementById('out');
corvantis.invoke('boot').then(
  (reply) => { out.textContent = JSON.stringify(reply, null, 2); },
  (error) => { out.textContent = 'error: ' + error; });
