import { render } from 'preact';
import { App } from './App';
import { refuseDrops } from './lib/drops';
import { AppProvider } from './state/appState';
import './styles/index.css';

refuseDrops(window);

render(
  <AppProvider>
    <App />
  </AppProvider>,
  document.getElementById('root')!,
);
